// The dump tool's command line, version and usage texts, header display and
// exit statuses, checked by running the real program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "encoding/quote.h"
#include "tests/e2e/run.h"

namespace {



// Compared byte for byte: with the whole of standard error after a help option, and with all that
// follows the complaint line after a bad option. A change to an option's wording, order, default
// or tabs in the program must be mirrored here, or both of those tests fail.
const char* kUsage =
    "Usage of quarry: quarry [OPTIONS] FILES...\n"
    "  -H\tDisplay file header and quit\n"
    "  -V\tShow version and exit\n"
    "  -batch n\n    \tSend up to n events per HTTP request, as newline-delimited JSON when n is over 1; a batch that "
    "does not fill leaves within a second (default 1)\n"
    "  -brURL string\n    \tKafka Broker URL\n"
    "  -c\tCarve events from file\n"
    "  -cID string\n    \tKafka client ID\n"
    "  -connectTimeout duration\n    \tLongest duration of connecting to the remote log collector (default 5s)\n"
    "  -cpuprofile string\n    \twrite cpu profile to this file\n"
    "  -d\tEnable debug mode\n"
    "  -format string\n    \tForm of printed events: json, xml (indented, each after a line \"Record N\"), xmlline (one a line) "
    "or csv (a header row, then a row per event)\n"
    "  -http string\n    \turl for sending output to remote site over HTTP\n"
    "  -id list\n    \tKeep only the events whose event id is in list (4624,4625,4720-4738)\n"
    "  -j N\n    \tDecode on at most N threads (every processor the program may use when not given)\n"
    "  -l int\n    \tLimit the number of chunks to parse (carving mode only)\n"
    "  -level level\n    \tWith -rules, only rules of level or above (informational, low, medium, high, critical)\n"
    "  -mapping file\n    \tWith -rules, read the log source mapping from file instead of the built-in one\n"
    "  -memprofile string\n    \twrite memory profile to this file\n"
    "  -o int\n    \tOffset to start from (carving mode only)\n"
    "  -out file\n    \tWrite the output to file instead of standard output (a new file unless -overwrite)\n"
    "  -overwrite\n    \tLet -out replace an existing file\n"
    "  -retryFor duration\n    \tHow long, as a duration, events the remote log collector did not take are retried; "
    "after that they count as lost and forwarding gives up; 0s tries each event once (default 5m0s)\n"
    "  -retryMax duration\n    \tLongest pause (a duration) between retries (default 30s)\n"
    "  -retryMin duration\n    \tShortest pause (a duration) between retries, doubled after each failure (default "
    "100ms)\n"
    "  -rid list\n    \tKeep only the events whose record id is in list (1000-2000, 5000- for 5000 on)\n"
    "  -rules path\n    \tPrint only the events that match a Sigma rule of path (a rule file, or a folder searched for "
    "*.yml and *.yaml), once per matching rule with the rule under the key @rule; may be given several times\n"
    "  -s\tPrints stats about events in files\n"
    "  -sendTimeout duration\n    \tLongest duration of one HTTP request, one TCP write or one Kafka request (default "
    "30s)\n"
    "  -source\n    \tAdd the path of each event's file to its JSON under the key @source (with -format csv, a first "
    "column Source)\n"
    "  -start value\n    \tPrint logs starting from start\n"
    "  -stop value\n    \tPrint logs before stop\n"
    "  -t\tPrints event timestamp (as int) at the beginning of line to make sorting easier\n"
    "  -tag string\n    \tspecial tag for matching purpose on remote collector\n"
    "  -tcp string\n    \ttcp socket address for sending output to remote site over TCP. HTTP and Kafka confirm every "
    "event; TCP does not confirm what the collector read, so after a broken connection the last events are sent again "
    "and may arrive twice\n"
    "  -topic string\n    \tKafka topic\n"
    "  -type string\n    \tType of remote log collector. JSON-over-HTTP, JSON-over-TCP, Kafka\n"
    "  -u\tDoes not care about ordering the events before printing (faster for large files)\n"
    "  -xid list\n    \tLeave out the events whose event id is in list\n";

// Regex source for the date and time that open a log line. It ends in a space, so a pattern joined
// to it goes on directly with the next word of the line.
const std::string kLogHeader = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// The folder is fixed when the tests are built. Tests that need it skip themselves when it is not
// a directory, so a machine without samples still passes.
std::string Samples() { return EVTX_SAMPLES_DIR; }
bool HaveSamples() { return std::filesystem::is_directory(Samples()); }

// Usage goes to standard error even when it was asked for and the status is 0; standard output
// stays empty.
TEST(QuarryCli, HelpPrintsUsageAndSucceeds) {
  for (const char* opt : {"-h", "-help", "--help"}) {
    auto r = e2e::Run({QUARRY_BIN, opt});
    EXPECT_EQ(r.status, 0) << opt;
    EXPECT_EQ(r.err, kUsage) << opt;
    EXPECT_EQ(r.out, "");
  }
}

// The version option wins over -s and -H, whichever side of it they stand. The path does not
// exist, so handling it would leave traces: a header on standard output, or an error line that
// breaks the match. The pattern must cover all of standard error: the version line, then exactly
// four lines that are not empty.
TEST(QuarryCli, VersionOnlyPrintsVersion) {
  auto r = e2e::Run({QUARRY_BIN, "-s", "-V", "-H", "/nonexistent"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, std::regex("v1\\.2\\.4 \\(commit: [0-9a-z]+\\)\\n[^\\n]+\\n[^\\n]+\\n[^\\n]+\\n[^\\n]+\\n")))
      << r.err;
}

// Bad options end the run with status 2, which tells them apart from files that cannot be used
// (status 1).
TEST(QuarryCli, OptionErrorsComplainWithUsage) {
  struct Case {
    std::vector<std::string> args;
    // Only the start of the expected text. The entries for -stop and -type end before the line
    // break, which leaves the rest of their message open.
    std::string complaint;
  } cases[] = {
      {{"-x", "f"}, "flag provided but not defined: -x\n"},
      {{"-start", "foo", "f"}, "invalid value \"foo\" for flag -start: Unknown date format: foo\n"},
      {{"-stop=2019-13-01T00:00:00Z", "f"}, "invalid value \"2019-13-01T00:00:00Z\" for flag -stop: "},
      {{"-l", "ten", "f"}, "invalid value \"ten\" for flag -l: parse error\n"},
      {{"-o"}, "flag needs an argument: -o\n"},
      {{"-type", "TCP", "f"}, "invalid value \"TCP\" for flag -type: "},
      {{"-batch", "0", "f"}, "invalid value \"0\" for flag -batch: must be a whole number of 1 or more\n"},
      {{"-sendTimeout", "0s", "f"}, "invalid value \"0s\" for flag -sendTimeout: must be at least 1ms\n"},
      {{"-retryFor=-1s", "f"}, "invalid value \"-1s\" for flag -retryFor: must be at least 0s\n"},
      {{"-retryMin", "5", "f"}, "invalid value \"5\" for flag -retryMin: time: missing unit in duration \"5\"\n"},
      {{"-format", "XML", "f"}, "invalid value \"XML\" for flag -format: must be json, xml, xmlline or csv\n"},
      {{"-format", "CSV", "f"}, "invalid value \"CSV\" for flag -format: must be json, xml, xmlline or csv\n"},
      {{"-source", "-format", "xml", "f"}, "flag -source works with -format json or csv only\n"},
      {{"-t", "-format", "csv", "f"}, "flag -t works with -format json, xml or xmlline only\n"},
      {{"-j", "0", "f"}, "invalid value \"0\" for flag -j: must be a whole number of 1 or more\n"},
      {{"-j=-2", "f"}, "invalid value \"-2\" for flag -j: must be a whole number of 1 or more\n"},
      {{"-j", "all", "f"}, "invalid value \"all\" for flag -j: must be a whole number of 1 or more\n"},
      {{"-j"}, "flag needs an argument: -j\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QUARRY_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = e2e::Run(argv);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "");
    // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
    // with" check.
    EXPECT_EQ(r.err.rfind(c.complaint, 0), 0u) << r.err;
    // Cuts after the first line break, so the complaint has to be one line with exactly the usage
    // after it. Without a line break, npos + 1 wraps to 0 and the whole text is compared, which
    // fails too.
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), kUsage) << c.args[0];
  }
}

TEST(QuarryCli, UnusableFilesAreReportedAndTheRunFails) {
  e2e::TempDir dir;
  e2e::WriteFile(dir.File("empty"), "");
  // 100 bytes end inside the 128 bytes of header fields, which gives "unexpected EOF", while the
  // empty file gives a plain "EOF". The 4096 bytes below are long enough, so that file gets as far
  // as the check of its content.
  e2e::WriteFile(dir.File("short"), std::string(100, 'x'));
  e2e::WriteFile(dir.File("notevtx"), std::string(4096, 'x'));
  // What is wrong with a file's content comes after its path; a failure to
  // open it names the path itself.
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir.File("missing"), "open " + dir.File("missing") + ": no such file or directory"},
      {dir.File("empty"), dir.File("empty") + ": EOF"},
      {dir.File("short"), dir.File("short") + ": unexpected EOF"},
      {dir.File("notevtx"), dir.File("notevtx") + ": Corrupted header"},
  };
  for (const auto& c : cases) {
    auto r = e2e::Run({QUARRY_BIN, c.path});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.out, "");
    // The match must cover all of standard error, so each file yields one line and nothing else.
    // The message becomes part of the pattern: a new case whose text holds regex operators needs
    // them escaped.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(kLogHeader + "ERROR - " + c.message + "\n"))) << r.err;
  }
}

// The missing file comes first, so the good one is reached only if the run goes on after the
// failure. Its output must equal that of a run on it alone, while the status still reports the
// failure.
TEST(QuarryCli, OtherFilesAreStillHandledAfterAFailure) {
  if (!HaveSamples()) GTEST_SKIP() << "sample folder " << Samples() << " not present";
  const std::string good = Samples() + "/security_sample.evtx";
  auto alone = e2e::Run({QUARRY_BIN, good});
  auto r = e2e::Run({QUARRY_BIN, "/nonexistent/file.evtx", good});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, alone.out);
  // Guards the comparison above, which two empty outputs would also pass.
  EXPECT_EQ(e2e::Lines(alone.out).size(), 10u);
  EXPECT_EQ(e2e::Lines(r.err).size(), 1u) << r.err;
}

// Option parsing stops at the first file, so -H is opened as a path and each of the two paths
// gives an error line. Taken as an option, it would have printed a header of zeros with status 0,
// as HeaderOfMissingFileIsAllZero shows.
TEST(QuarryCli, OptionAfterFirstFileIsAFile) {
  auto r = e2e::Run({QUARRY_BIN, "/nonexistent", "-H"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(e2e::Lines(r.err).size(), 2u) << r.err;
  EXPECT_NE(r.err.find("open -H: no such file or directory"), std::string::npos) << r.err;
}

TEST(QuarryCli, NoFilesWithStatsPrintsOnlyTheHeaderLine) {
  auto r = e2e::Run({QUARRY_BIN, "-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Channel,EventID,Count\n");
  EXPECT_EQ(r.err, "");
}

// With -d, the source file and line stand between the time and the level. Only the start of
// standard error is matched, so further debug lines do no harm.
TEST(QuarryCli, DebugLinesCarryTheSourcePosition) {
  auto r = e2e::Run({QUARRY_BIN, "-d", "/nonexistent"});
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^" + kLogHeader + R"([a-z_]+\.cpp:\d+: ERROR - open /nonexistent)")))
      << r.err;
}

// The header text, computed independently of the program.
std::string ExpectedHeader(const std::string& path, const std::string& bytes) {
  // Little-endian: the bytes 0x10 0x27 give 0x2710, or 10000. The cast to uint8_t comes first
  // because char may be signed, and a byte of 0x80 or more would then set all the higher bits.
  // Nothing checks the length: the last field read ends at byte 127, so callers must pass at least
  // 128 bytes.
  auto u16 = [&](size_t o) { return (unsigned)(uint8_t)bytes[o] | ((unsigned)(uint8_t)bytes[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  auto u64 = [&](size_t o) { return (unsigned long long)u32(o) | ((unsigned long long)u32(o + 4) << 32); };
  unsigned long long last = u64(16);
  unsigned count = u16(42), flags = u32(120);
  if (flags == 1 && bytes.compare(0, 8, std::string("ElfFile\0", 8)) == 0) {
    // A dirty header is shown as repaired: chunk signatures after the header.
    unsigned found = 0;
    // The explicit length keeps the closing NUL in the signature; built from the literal alone,
    // the string would stop before it.
    const std::string sig("ElfChnk\0", 8);
    // Starts after the 128 header bytes and steps over each signature found. It counts them
    // wherever they stand, not just at chunk boundaries.
    for (size_t p = bytes.find(sig, 128); p != std::string::npos; p = bytes.find(sig, p + 8)) ++found;
    // One that claims more chunks than are found fails its repair and is
    // shown as read.
    if (count <= found) {
      // A header that claims 3 chunks in a file holding 5 is shown with count 5, last chunk 4 and
      // flags 0. The masks keep both numbers to 16 bits: with none claimed and none found, found -
      // 1 wraps and shows as 65535. The checksum is still printed as stored.
      count = found & 0xffff;
      last = (found - 1) & 0xffff;
      flags = 0;
    }
  }
  char buf[1024];
  std::snprintf(buf, sizeof(buf),
                "FirstChunkNum: %llu\nLastChunkNum: %llu\nNumNextRecord: %llu\nHeaderSpace: %u\nMinVersion: 0x%04x\n"
                "MaxVersion: 0x%04x\nSizeHeader: %u\nChunkCount: %u\nFlags: 0x%08x\nCheckSum: 0x%08x\n",
                u64(8), last, u64(24), u32(32), u16(36), u16(38), u16(40), count, flags, u32(124));
  // The magic goes through the shared quoting function, so its escapes are not checked
  // independently here. HeaderThatFailsItsRepairIsShownAsRead spells them out instead.
  return "\nFile Header: " + path + "\n\nMagic: " + encoding::QuoteText(bytes.substr(0, 8)) + "\n" + buf + "\n";
}

TEST(QuarryCli, HeaderOfEverySample) {
  if (!HaveSamples()) GTEST_SKIP() << "sample folder " << Samples() << " not present";
  for (const auto& entry : std::filesystem::directory_iterator(Samples())) {
    const std::string path = entry.path().string();
    // The comparison is case-sensitive, and the iterator does not enter subfolders.
    if (entry.path().extension() != ".evtx" && entry.path().extension() != ".Evt") continue;
    auto r = e2e::Run({QUARRY_BIN, "-H", path});
    EXPECT_EQ(r.status, 0) << path;
    EXPECT_EQ(r.err, "") << path;
    // The whole file is passed, not just its header, because a dirty header's expected values
    // depend on the chunk signatures further on.
    EXPECT_EQ(r.out, ExpectedHeader(path, e2e::ReadFile(path))) << path;
  }
}

// Two dirty samples claim more chunks than they hold: their headers are
// shown as read (fields taken from the files' first 128 bytes), although
// the chunks found are what a dump reads.
TEST(QuarryCli, HeaderThatFailsItsRepairIsShownAsRead) {
  if (!HaveSamples()) GTEST_SKIP() << "sample folder " << Samples() << " not present";
  struct Case {
    const char* name;
    const char* fields;
  } cases[] = {
      {"System2.evtx",
       "FirstChunkNum: 0\nLastChunkNum: 95\nNumNextRecord: 10549\nHeaderSpace: 128\nMinVersion: 0x0001\n"
       "MaxVersion: 0x0003\nSizeHeader: 4096\nChunkCount: 96\nFlags: 0x00000001\nCheckSum: 0x1b310b6e\n"},
      {"sample_with_a_bad_chunk_magic.evtx",
       "FirstChunkNum: 3\nLastChunkNum: 2\nNumNextRecord: 4309\nHeaderSpace: 128\nMinVersion: 0x0001\n"
       "MaxVersion: 0x0003\nSizeHeader: 4096\nChunkCount: 16\nFlags: 0x00000001\nCheckSum: 0xab5d45a8\n"},
  };
  // Looks for both samples before running either, so a missing one skips the test as a whole
  // rather than halfway through.
  for (const Case& c : cases) {
    if (!std::filesystem::exists(Samples() + "/" + c.name)) GTEST_SKIP() << c.name << " not in " << Samples();
  }
  for (const Case& c : cases) {
    const std::string path = Samples() + "/" + c.name;
    auto r = e2e::Run({QUARRY_BIN, "-H", path});
    EXPECT_EQ(r.status, 0) << path;
    EXPECT_EQ(r.err, "") << path;
    // Expected values are literals rather than ExpectedHeader's result, so a mistake shared by
    // that helper and the program would show here. A repair wrongly accepted would show too, as
    // flags of 0.
    EXPECT_EQ(r.out, "\nFile Header: " + path + "\n\nMagic: \"ElfFile\\x00\"\n" + c.fields + "\n") << path;
  }
}

// With -H, a file that cannot be opened is no error: it prints as a header of zeros. The 128 NULs
// are just enough for ExpectedHeader, and flags of 0 keep it out of the repair branch.
TEST(QuarryCli, HeaderOfMissingFileIsAllZero) {
  auto r = e2e::Run({QUARRY_BIN, "-H", "/nonexistent"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, ExpectedHeader("/nonexistent", std::string(128, '\0')));
}

}  // namespace

namespace {

// With -s and no files there is almost no work to measure, yet both profiles must exist
// afterwards.
TEST(QuarryCli, ProfilesAreWritten) {
  e2e::TempDir dir;
  auto r = e2e::Run({QUARRY_BIN, "-cpuprofile", dir.File("cpu.prof"), "-memprofile", dir.File("mem.prof"), "-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("cpu.prof")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("mem.prof")));
  // A CPU profile that cannot be created stops the run before any output: even the header line
  // that -s prints without files is absent.
  auto bad = e2e::Run({QUARRY_BIN, "-cpuprofile", dir.File("no/such/dir/cpu.prof"), "-s"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("ERROR - open " + dir.File("no/such/dir/cpu.prof") + ": no such file or directory"),
            std::string::npos)
      << bad.err;
}

}  // namespace
