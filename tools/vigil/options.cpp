#include "tools/vigil/options.h"

#include <fmt/format.h>

namespace vigil {

void DeclareOptions(args::FlagSet& flags, Settings& s, args::ListIntVar& filters, args::DurationArg& duration) {
  flags.Var(filters, "f", "Event ids to filter out");
  flags.Var(duration, "t", "Timeout for the test");
  flags.Bool(s.version, "V", "Show version information");
  flags.String(s.output, "w", "Write monitored events to output file");
  flags.Bool(s.statsFlag, "s", "Outputs stats about events processed");
  flags.Bool(s.debug, "d", "Enable debug messages");
  flags.Bool(s.monitorExisting, "e", "Return also already existing events");
  DeclareForwardingOptions(flags, s.forward);
  flags.SetUsageHeader(fmt::format("Usage: {} [OPTIONS] EVTX-FILE\n", flags.Name()));
}

}  // namespace vigil
