// The usage texts of the two programs, built from their option tables.
#include <gtest/gtest.h>

#include <string>

#include "args/datevar.h"
#include "args/duration.h"
#include "args/flagset.h"
#include "args/listargs.h"

namespace {

// Checks the help text that a FlagSet produces, comparing it in full with a literal so that
// sorting, indentation, type words and defaults are all pinned. Two tests rebuild the option
// tables of the programs, a third uses non-zero defaults, and the last covers the program name put
// into a header. Each table is built in the same order: the bound variables first, then the
// FlagSet, its output string, the flags, and finally the call that prints. The variables' values
// at registration matter, because they decide whether a default is shown.
TEST(Usage, DumpToolListing) {
  bool debug = false, header = false, carve = false, version = false, timestamp = false, unordered = false,
       statflag = false;
  int64_t offset = 0;
  int limit = 0;
  args::DateVar start, stop;
  std::string memprofile, cpuprofile, outType, outHttp, outTcp, brURL, topic, cID, tag;

  args::FlagSet flags("quarry");
  std::string out;
  // Sends the listing to a string instead of a stream, and must come before Parse, which writes
  // the help text while it runs.
  flags.SetOutput(&out);
  flags.SetUsageHeader("Usage of quarry: quarry [OPTIONS] FILES...\n");
  // The flags are registered in a different order from the one in the expected text, so the
  // comparison also proves that the listing is sorted by name.
  flags.Bool(debug, "d", "Enable debug mode");
  flags.Bool(header, "H", "Display file header and quit");
  flags.Bool(carve, "c", "Carve events from file");
  flags.Bool(version, "V", "Show version and exit");
  flags.Bool(timestamp, "t", "Prints event timestamp (as int) at the beginning of line to make sorting easier");
  flags.Bool(unordered, "u", "Does not care about ordering the events before printing (faster for large files)");
  flags.Bool(statflag, "s", "Prints stats about events in files");
  flags.Int64(offset, "o", "Offset to start from (carving mode only)");
  flags.Int(limit, "l", "Limit the number of chunks to parse (carving mode only)");
  flags.Var(start, "start", "Print logs starting from start");
  flags.Var(stop, "stop", "Print logs before stop");
  flags.String(memprofile, "memprofile", "write memory profile to this file");
  flags.String(cpuprofile, "cpuprofile", "write cpu profile to this file");
  flags.String(outType, "type", "Type of remote log collector. JSON-over-HTTP, JSON-over-TCP, Kafka");
  flags.String(outHttp, "http", "url for sending output to remote site over HTTP");
  flags.String(outTcp, "tcp", "tcp socket address for sending output to remote site over TCP");
  flags.String(brURL, "brURL", "Kafka Broker URL");
  flags.String(topic, "topic", "Kafka topic");
  flags.String(cID, "cID", "Kafka client ID");
  flags.String(tag, "tag", "special tag for matching purpose on remote collector");

  // No flag called help is registered here, yet -help is recognised: Parse prints the usage text
  // and reports kHelp rather than an unknown option.
  EXPECT_EQ(flags.Parse({"-help"}), args::ParseStatus::kHelp);
  // The order is by byte value, so capitals come first and case counts inside a name: cID precedes
  // cpuprofile because 'I' sorts before 'p'. A one-letter boolean has its text on the same line
  // after a tab; a flag that takes a value has it on the next line, behind four spaces and a tab.
  // Int and Int64 both show as int, and a Var flag shows as value. No default appears, since each
  // variable holds its zero value.
  EXPECT_EQ(out,
            "Usage of quarry: quarry [OPTIONS] FILES...\n"
            "  -H\tDisplay file header and quit\n"
            "  -V\tShow version and exit\n"
            "  -brURL string\n"
            "    \tKafka Broker URL\n"
            "  -c\tCarve events from file\n"
            "  -cID string\n"
            "    \tKafka client ID\n"
            "  -cpuprofile string\n"
            "    \twrite cpu profile to this file\n"
            "  -d\tEnable debug mode\n"
            "  -http string\n"
            "    \turl for sending output to remote site over HTTP\n"
            "  -l int\n"
            "    \tLimit the number of chunks to parse (carving mode only)\n"
            "  -memprofile string\n"
            "    \twrite memory profile to this file\n"
            "  -o int\n"
            "    \tOffset to start from (carving mode only)\n"
            "  -s\tPrints stats about events in files\n"
            "  -start value\n"
            "    \tPrint logs starting from start\n"
            "  -stop value\n"
            "    \tPrint logs before stop\n"
            "  -t\tPrints event timestamp (as int) at the beginning of line to make sorting easier\n"
            "  -tag string\n"
            "    \tspecial tag for matching purpose on remote collector\n"
            "  -tcp string\n"
            "    \ttcp socket address for sending output to remote site over TCP\n"
            "  -topic string\n"
            "    \tKafka topic\n"
            "  -type string\n"
            "    \tType of remote log collector. JSON-over-HTTP, JSON-over-TCP, Kafka\n"
            "  -u\tDoes not care about ordering the events before printing (faster for large files)\n");
}

TEST(Usage, MonitorToolListing) {
  args::ListIntVar filters;
  args::DurationArg duration;
  bool version = false, statsFlag = false, debug = false, monitorExisting = false;
  std::string output;

  args::FlagSet flags("vigil");
  std::string out;
  flags.SetOutput(&out);
  // ProgramName reduces the path to vigil. A header set this way replaces the standard "Usage of
  // vigil:" line, so it has to bring its own newline.
  flags.SetUsageHeader("Usage: " + args::ProgramName("/opt/tools/vigil") + " [OPTIONS] EVTX-FILE\n");
  flags.Var(filters, "f", "Event ids to filter out");
  flags.Var(duration, "t", "Timeout for the test");
  flags.Bool(version, "V", "Show version information");
  flags.String(output, "w", "Write monitored events to output file");
  flags.Bool(statsFlag, "s", "Outputs stats about events processed");
  flags.Bool(debug, "d", "Enable debug messages");
  flags.Bool(monitorExisting, "e", "Return also already existing events");

  // Usage prints straight away, without any arguments having been parsed.
  flags.Usage();
  // The list and the duration are still unset, so neither gets a default note, although their text
  // forms are "[]" and "0s" rather than empty strings.
  EXPECT_EQ(out,
            "Usage: vigil [OPTIONS] EVTX-FILE\n"
            "  -V\tShow version information\n"
            "  -d\tEnable debug messages\n"
            "  -e\tReturn also already existing events\n"
            "  -f value\n"
            "    \tEvent ids to filter out\n"
            "  -s\tOutputs stats about events processed\n"
            "  -t value\n"
            "    \tTimeout for the test\n"
            "  -w string\n"
            "    \tWrite monitored events to output file\n");
}

// Mixes flags whose defaults differ from zero with flags left at zero, so both outcomes stand in
// one listing.
TEST(Usage, DefaultsDifferingFromZeroAreShown) {
  bool verbose = true;
  int level = 3;
  std::string name = "x y";
  // The constructor takes nanoseconds: 1500000000 is the 1.5s seen in the expected text.
  args::DurationArg wait(1500000000);
  args::ListIntVar ids;
  bool longBool = false;
  std::string path;

  args::FlagSet flags("prog");
  std::string out;
  flags.SetOutput(&out);
  flags.Bool(verbose, "v", "talk more");
  flags.Int(level, "level", "how much\nand more");
  flags.String(name, "name", "who");
  flags.Var(wait, "wait", "pause");
  flags.Var(ids, "ids", "which ones");
  flags.Bool(longBool, "quiet", "talk less");
  // The word in backquotes replaces the type word after the flag name, and the quotes vanish from
  // the description: "-out file" and "write to file now".
  flags.String(path, "out", "write to `file` now");

  flags.Usage();
  // A string default is quoted while numbers, booleans and Var values are printed bare. A newline
  // in a description is followed by the same indentation, and the default is put after the last
  // line. The boolean named quiet is longer than one letter, so its text moves to the next line,
  // with no type word after the name.
  EXPECT_EQ(out,
            "Usage of prog:\n"
            "  -ids value\n"
            "    \twhich ones\n"
            "  -level int\n"
            "    \thow much\n"
            "    \tand more (default 3)\n"
            "  -name string\n"
            "    \twho (default \"x y\")\n"
            "  -out file\n"
            "    \twrite to file now\n"
            "  -quiet\n"
            "    \ttalk less\n"
            "  -v\ttalk more (default true)\n"
            "  -wait value\n"
            "    \tpause (default 1.5s)\n");
}

// Trailing slashes are dropped before the last element is taken, so "dir/prog/" gives prog. An
// empty path gives "." and a bare root stays "/", so the result is not empty in either case.
TEST(Usage, ProgramNameIsTheLastPathElement) {
  EXPECT_EQ(args::ProgramName("/usr/local/bin/quarry"), "quarry");
  EXPECT_EQ(args::ProgramName("./vigil"), "vigil");
  EXPECT_EQ(args::ProgramName("vigil"), "vigil");
  EXPECT_EQ(args::ProgramName("dir/prog/"), "prog");
  EXPECT_EQ(args::ProgramName(""), ".");
  EXPECT_EQ(args::ProgramName("/"), "/");
}

}  // namespace
