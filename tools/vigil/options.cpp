#include "tools/vigil/options.h"

#include <fmt/format.h>

namespace vigil {

void DeclareOptions(args::FlagSet& flags, Settings& s, args::ListIntVar& filters, args::DurationArg& duration,
                    args::DurationArg& pause) {
  flags.Var(filters, "f", "Event ids to filter out");
  flags.Var(duration, "t", "Timeout for the test");
  flags.Bool(s.version, "V", "Show version information");
  flags.String(s.output, "w", "Write monitored events to output file (- for plain lines on standard output)");
  flags.Bool(s.statsFlag, "s", "Outputs stats about events processed");
  flags.Bool(s.debug, "d", "Enable debug messages");
  flags.Bool(s.monitorExisting, "e", "Return also already existing events");
  tools::DeclareForwardingOptions(flags, s.forward);
  flags.String(s.bookmark, "b", "Bookmark file: resume after the events it records, record those delivered");
  flags.Var(pause, "p", "Pause between two looks at the file (250ms when not given)");
  flags.Var(s.rules, "rules",
            "Report only the events that match a Sigma rule of `path` (a rule file, or a folder searched for *.yml and "
            "*.yaml), once per matching rule with the rule under the key @rule; may be given several times");
  flags.String(s.level, "level",
               "With -rules, only rules of `level` or above (informational, low, medium, high, critical)");
  flags.String(s.mapping, "mapping", "With -rules, read the log source mapping from `file` instead of the built-in one");
  flags.SetUsageHeader(fmt::format("Usage: {} [OPTIONS] EVTX-FILE\n", flags.Name()));
}

}  // namespace vigil
