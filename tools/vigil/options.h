// The monitor tool's command-line options, declared in the order of their
// listing and bound to the settings they fill.
#pragma once

#include "args/duration.h"
#include "args/flagset.h"
#include "args/listargs.h"
#include "tools/vigil/settings.h"

namespace vigil {

// The lists of -f, the timeout of -t and the pause of -p are bound to
// `filters`, `duration` and `pause`, to be copied into the settings once
// parsed. The parser keeps references to all of them, so they must live as
// long as it.
void DeclareOptions(args::FlagSet& flags, Settings& s, args::ListIntVar& filters, args::DurationArg& duration,
                    args::DurationArg& pause);

// The output file name that writes plain lines to standard output.
inline constexpr const char* kStandardOutput = "-";

}  // namespace vigil
