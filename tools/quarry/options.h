// The dump tool's command-line options, declared in the order of their
// listing and bound to the settings they fill.
#pragma once

#include "args/datevar.h"
#include "args/flagset.h"
#include "tools/quarry/settings.h"

namespace quarry {

// The dates of -start and -stop are bound to `start` and `stop`, to be
// turned into settings once parsed. The parser keeps references to all of
// them, so they must live as long as it.
void DeclareOptions(args::FlagSet& flags, Settings& s, args::DateVar& start, args::DateVar& stop);

}  // namespace quarry
