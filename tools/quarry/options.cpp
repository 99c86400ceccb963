/*
 * Binds the command-line flags to the fields of Settings that later code reads, while -start and
 * -stop go to date holders owned by the caller. The forwarding and hunt flags come from shared
 * helpers, called where their flags belong in the listing. Nothing here checks how options
 * combine.
 */
#include "tools/quarry/options.h"

#include <fmt/format.h>

#include "tools/common/hunt_options.h"

namespace quarry {

void DeclareOptions(args::FlagSet& flags, Settings& s, args::DateVar& start, args::DateVar& stop) {
  flags.Bool(s.debug, "d", "Enable debug mode");
  flags.Bool(s.header, "H", "Display file header and quit");
  flags.Bool(s.carve, "c", "Carve events from file");
  flags.Bool(s.version, "V", "Show version and exit");
  flags.Bool(s.timestamp, "t", "Prints event timestamp (as int) at the beginning of line to make sorting easier");
  flags.Bool(s.unordered, "u", "Does not care about ordering the events before printing (faster for large files)");
  flags.Bool(s.statflag, "s", "Prints stats about events in files");
  flags.Int64(s.offset, "o", "Offset to start from (carving mode only)");
  flags.Int64(s.limit, "l", "Limit the number of chunks to parse (carving mode only)");
  flags.Var(start, "start", "Print logs starting from start");
  flags.Var(stop, "stop", "Print logs before stop");
  flags.String(s.memprofile, "memprofile", "write memory profile to this file");
  flags.String(s.cpuprofile, "cpuprofile", "write cpu profile to this file");
  tools::DeclareForwardingOptions(flags, s.forward);
  // -id and -xid may be given together, and an event must then pass both: with -id 4624-4626 and
  // -xid 4625, EventFilter keeps 4624 and 4626.
  flags.Var(s.eventIDs, "id", "Keep only the events whose event id is in `list` (4624,4625,4720-4738)");
  flags.Var(s.notEventIDs, "xid", "Leave out the events whose event id is in `list`");
  flags.Var(s.recordIDs, "rid", "Keep only the events whose record id is in `list` (1000-2000, 5000- for 5000 on)");
  flags.Bool(s.source, "source", "Add the path of each event's file to its JSON under the key @source (with -format csv, a first column Source)");
  flags.String(s.outFile, "out", "Write the output to `file` instead of standard output (a new file unless -overwrite)");
  flags.Bool(s.overwrite, "overwrite", "Let -out replace an existing file");
  // Bound as plain text, so any word is stored here; KnownEventForm holds the accepted names and
  // must change together with this help text.
  flags.String(s.format, "format",
               "Form of printed events: json, xml (indented, each after a line \"Record N\"), xmlline (one a line) "
               "or csv (a header row, then a row per event)");
  tools::DeclareHuntOptions(flags, s.hunt, "Print");
  flags.Var(s.jobs, "j", "Decode on at most `N` threads (every processor the program may use when not given)");
  // Both {0} take the one argument: a program named quarry gets "Usage of quarry: quarry [OPTIONS]
  // FILES...".
  flags.SetUsageHeader(fmt::format("Usage of {0}: {0} [OPTIONS] FILES...\n", flags.Name()));
}

}  // namespace quarry
