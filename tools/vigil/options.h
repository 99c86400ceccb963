// The monitor tool's command-line options, declared in the order of their
// listing and bound to the settings they fill.
#pragma once

#include "args/duration.h"
#include "args/flagset.h"
#include "args/listargs.h"
#include "tools/vigil/settings.h"

namespace vigil {

// The lists of -f and the timeout of -t are bound to `filters` and
// `duration`, to be copied into the settings once parsed. The parser keeps
// references to all of them, so they must live as long as it.
void DeclareOptions(args::FlagSet& flags, Settings& s, args::ListIntVar& filters, args::DurationArg& duration);

}  // namespace vigil
