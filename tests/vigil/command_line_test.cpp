// vigil's command line: usage and version texts, option errors, files that
// cannot be opened, and the exit status of each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/vigil/live_file.h"
#include "tests/vigil/vigil_process.h"

namespace {

using namespace vigiltest;

// Runs vigil with one command line after another and checks how each run ends: its exit status and
// what it printed. The first test walks a table whose error texts are regular expressions, while
// the second compares standard error with the text below character for character. Each test keeps
// its files in a temporary directory of its own and calls Wait before it reads any output, so it
// judges a finished run. An option added or reworded in vigil must be changed here too, down to
// tabs and spaces.
const std::string kUsage =
    "Usage: vigil [OPTIONS] EVTX-FILE\n"
    "  -V\tShow version information\n"
    "  -b string\n"
    "    \tBookmark file: resume after the events it records, record those delivered\n"
    "  -batch n\n"
    "    \tSend up to n events per HTTP request, as newline-delimited JSON when n is over 1; a batch that does not "
    "fill leaves within a second (default 1)\n"
    "  -brURL string\n"
    "    \tKafka Broker URL\n"
    "  -cID string\n"
    "    \tKafka client ID\n"
    "  -connectTimeout duration\n"
    "    \tLongest duration of connecting to the remote log collector (default 5s)\n"
    "  -d\tEnable debug messages\n"
    "  -e\tReturn also already existing events\n"
    "  -f value\n"
    "    \tEvent ids to filter out\n"
    "  -http string\n"
    "    \turl for sending output to remote site over HTTP\n"
    "  -j N\n"
    "    \tDecode on at most N threads (every processor the program may use when not given)\n"
    "  -level level\n    \tWith -rules, only rules of level or above (informational, low, medium, high, critical)\n"
    "  -mapping file\n    \tWith -rules, read the log source mapping from file instead of the built-in one\n"
    "  -p value\n"
    "    \tPause between two looks at the file (250ms when not given)\n"
    "  -retryFor duration\n"
    "    \tHow long, as a duration, events the remote log collector did not take are retried; after that they "
    "count as lost and forwarding gives up; 0s tries each event once (default 5m0s)\n"
    "  -retryMax duration\n"
    "    \tLongest pause (a duration) between retries (default 30s)\n"
    "  -retryMin duration\n"
    "    \tShortest pause (a duration) between retries, doubled after each failure (default 100ms)\n"
    "  -rules path\n    \tReport only the events that match a Sigma rule of path (a rule file, or a folder searched for "
    "*.yml and *.yaml), once per matching rule with the rule under the key @rule; may be given several times; "
    "correlation rules among them run over the live stream, and their windows are not kept across restarts\n"
    "  -s\tOutputs stats about events processed\n"
    "  -sendTimeout duration\n"
    "    \tLongest duration of one HTTP request, one TCP write or one Kafka request (default 30s)\n"
    "  -t value\n"
    "    \tTimeout for the test\n"
    "  -tag string\n"
    "    \tspecial tag for matching purpose on remote collector\n"
    "  -tcp string\n"
    "    \ttcp socket address for sending output to remote site over TCP. HTTP and Kafka confirm every event; TCP "
    "does not confirm what the collector read, so after a broken connection the last events are sent again and may "
    "arrive twice\n"
    "  -topic string\n"
    "    \tKafka topic\n"
    "  -type string\n"
    "    \tType of remote log collector. JSON-over-HTTP, JSON-over-TCP, Kafka\n"
    "  -w string\n"
    "    \tWrite monitored events to output file (- for plain lines on standard output)\n";

// The logger's "YYYY/MM/DD HH:MM:SS " header.
const std::string kLogHeader = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

// Any failure of stat counts as absent, not only a missing file. stat follows symbolic links, so a
// link to nothing is absent too.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Each row of the table is a separate run over the files prepared first. The expectations do not
// stop the loop, so one failing row still lets the later ones run.
TEST(CommandLineTest, StatusAndMessages) {
  TempDir dir;
  // A well-formed log with records 1 to 3 in one chunk. The option and bookmark cases pass it so
  // that the error can come only from the argument under test, not from the log.
  LiveFile sound(dir.File("sound.evtx"));
  sound.WriteChunk(0, MakeChunk(1, 3));
  sound.WriteHeader(1);
  LiveFile shortFile(dir.File("short.evtx"));
  // 100 bytes end inside the file header, which gives the unexpected EOF case.
  shortFile.Truncate(100);
  // Long enough, but no event log: a text file.
  LiveFile notALog(dir.File("notes.txt"));
  // With 4096 bytes the length is no obstacle, so the run gets as far as the signature and fails
  // there, unlike the 100-byte file.
  const std::string text(4096, 'x');
  notALog.WriteAt(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const std::string badBookmark = dir.File("bad.bookmark");
  {
    // LiveFile serves here only to put plain bytes at offset 0; the block ends its use of the file
    // before vigil is given the path.
    LiveFile f(badBookmark);
    const std::string junk = "not a bookmark\n";
    f.WriteAt(0, reinterpret_cast<const uint8_t*>(junk.data()), junk.size());
  }
  const std::string out = dir.File("out.gz");
  // Never created. The version case names it as well: opening it would end with status 1, so the
  // expected 0 shows that -V wins.
  const std::string missing = dir.File("missing.evtx");

  const struct {
    const char* name;
    std::vector<std::string> args;
    // 2 for a rejected option or -h, 1 for a file that cannot be used, 0 for -V.
    int status;
    // A dot does not match a newline in these expressions, hence (.|\n)* where any number of lines
    // may follow. Paths are inserted unescaped, so a dot in a file name matches any character.
    std::string errPattern;  // the whole standard error, as a regular expression
  } cases[] = {
      {"help", {"-h"}, 2, "(.|\n)*Usage: vigil \\[OPTIONS\\] EVTX-FILE\n(.|\n)*"},
      {"unknown option", {"-x", sound.path()}, 2, "flag provided but not defined: -x\nUsage: vigil(.|\n)*"},
      {"bad filter list", {"-f", "12,x", sound.path()}, 2,
       "invalid value \"12,x\" for flag -f: [^\n]*\nUsage: vigil(.|\n)*"},
      {"bad duration", {"-t", "soon", sound.path()}, 2, "invalid value \"soon\" for flag -t: [^\n]*\nUsage: vigil(.|\n)*"},
      {"no decoding thread", {"-j", "0", sound.path()}, 2,
       "invalid value \"0\" for flag -j: must be a whole number of 1 or more\nUsage: vigil(.|\n)*"},
      {"decoding threads not a number", {"-j", "two", sound.path()}, 2,
       "invalid value \"two\" for flag -j: must be a whole number of 1 or more\nUsage: vigil(.|\n)*"},
      {"unknown collector type", {"-type", "TCP", sound.path()}, 2,
       "invalid value \"TCP\" for flag -type: must be tcp, http or kafka\nUsage: vigil(.|\n)*"},
      {"version beats everything", {"-V", "-e", "-w", out, missing}, 0,
       "Vigil 1\\.1\n[^\n]+\n[^\n]+\n[^\n]+\n[^\n]+\n"},
      {"missing file", {missing}, 1, kLogHeader + "ERROR - open " + missing + ": no such file or directory\n"},
      {"file shorter than its header", {shortFile.path()}, 1, kLogHeader + "ERROR - unexpected EOF\n"},
      {"output that cannot be created", {"-w", dir.File("nowhere/out.gz"), sound.path()}, 1,
       kLogHeader + "ERROR - open " + dir.File("nowhere/out.gz") + ": no such file or directory\n"},
      {"not an event log", {"-e", notALog.path()}, 1,
       kLogHeader + "ERROR - " + notALog.path() + ": not an event log file \\(no ElfFile signature in its header\\)\n"},
      {"bad pause", {"-p", "often", sound.path()}, 2, "invalid value \"often\" for flag -p: [^\n]*\nUsage: vigil(.|\n)*"},
      {"bookmark that is no bookmark", {"-b", badBookmark, sound.path()}, 1,
       kLogHeader + "ERROR - bookmark " + badBookmark + " cannot be used: not a bookmark file\n"},
      {"bookmark that cannot be written", {"-b", dir.File("nowhere/bm"), sound.path()}, 1,
       kLogHeader + "ERROR - open " + dir.File("nowhere/bm.new") + ": no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VigilProcess vigil(c.args, dir.path());
    EXPECT_EQ(vigil.Wait(), c.status);
    const std::string err = vigil.Err();
    // regex_match must cover the whole text: a pattern ending after one ERROR line fails if vigil
    // logs a second one.
    EXPECT_TRUE(std::regex_match(err, std::regex(c.errPattern))) << err;
    // Holds for every row, so the usage and version texts are expected on standard error.
    EXPECT_EQ(vigil.Out(), "");
  }
  // -V opened and created nothing.
  EXPECT_FALSE(Exists(out));
}

// Leaving out the file gives the same usage text as a bad option, but status 1 instead of 2 and no
// error line before it.
TEST(CommandLineTest, WithoutAnEventLogFileTheUsageTextEndsWithStatusOne) {
  TempDir dir;
  VigilProcess bare({}, dir.path());
  EXPECT_EQ(bare.Wait(), 1);
  EXPECT_EQ(bare.Err(), kUsage);

  // An output file named with -w is created, empty, all the same.
  const std::string out = dir.File("out.gz");
  VigilProcess vigil({"-w", out}, dir.path());
  EXPECT_EQ(vigil.Wait(), 1);
  EXPECT_EQ(vigil.Err(), kUsage);
  struct stat st;
  // Stops the test if the file is missing, since st would then hold no size to check.
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // Zero bytes means that not even a gzip header was written.
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
