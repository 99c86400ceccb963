/*
 * Binds each option of the command line to the variable that parsing fills, most of them fields of
 * the settings. The order of the calls is the order of the listing, so the two shared declaring
 * functions stand where their options belong in it.
 */
#include "tools/vigil/options.h"

#include <fmt/format.h>

#include "tools/common/hunt_options.h"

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
  // The 250ms here is only help text: nothing in this function sets that pause, so the text must
  // change together with the default.
  flags.Var(pause, "p", "Pause between two looks at the file (250ms when not given)");
  tools::DeclareHuntOptions(flags, s.hunt, "Report",
                            "correlation rules among them run over the live stream, and their windows are not kept "
                            "across restarts");
  flags.Var(s.jobs, "j", "Decode on at most `N` threads (every processor the program may use when not given)");
  // The usage text is formatted now, so the parser must already have its name.
  flags.SetUsageHeader(fmt::format("Usage: {} [OPTIONS] EVTX-FILE\n", flags.Name()));
}

}  // namespace vigil
