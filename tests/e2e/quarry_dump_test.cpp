// The dump pipeline end to end: chunk ordering, damaged chunks and records,
// the time window and timestamps, and independence from the number of
// processors, on files made by the test-side writer and on real samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/run.h"
#include "tests/support/evtx_writer.h"

namespace {

using namespace evtxwriter;

// The events are identical copies; record ids and times come from the writer's options, so tests
// tell events apart by record id.
std::vector<EventSpec> Events(size_t n, uint16_t id = 4624) {
  EventSpec e;
  e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  e.eventId = id;
  e.data = {{"TargetUserName", Value::string("alice")}, {"LogonType", Value::uint32(3)}};
  return std::vector<EventSpec>(n, e);
}

// Chunks of `perChunk` events with record ids from `firstId` on.
std::vector<ChunkBuilder> Chunks(size_t n, size_t perChunk, uint64_t firstId) {
  EventStreamOptions opt;
  opt.maxEventsPerChunk = perChunk;
  opt.firstRecordId = firstId;
  // Keeps times in step with ids across separate calls: a first id of 101 starts 100 seconds after
  // the default start, where a run begun at id 1 would have got to.
  opt.firstTimestamp = kDefaultStartTime + (firstId - 1) * kFileTimeSecond;
  auto events = Events(n);
  EventChunks out = writeEventChunks(events, opt);
  // A failed expectation in a helper is reported but does not stop the calling test.
  EXPECT_EQ(out.error, "");
  return out.chunks;
}

std::string Write(const e2e::TempDir& dir, const std::string& name, const FileBuilder& f) {
  const std::string path = dir.File(name);
  auto err = f.writeTo(path);
  // The error is dereferenced only when the expectation fails, which is when it holds a message.
  EXPECT_FALSE(err) << *err;
  return path;
}

// Takes the ids from the printed JSON in output order, so comparing the result checks order,
// losses and duplicates together. Lines without an id are passed over.
std::vector<int64_t> RecordIds(const std::string& out) {
  std::vector<int64_t> ids;
  std::regex re("\"EventRecordID\":\"(\\d+)\"");
  for (const auto& line : e2e::Lines(out)) {
    std::smatch m;
    if (std::regex_search(line, m, re)) ids.push_back(std::stoll(m[1]));
  }
  return ids;
}

// Both ends are included, and a start above the end gives an empty list.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(QuarryDump, ChunksComeInRecordOrder) {
  e2e::TempDir dir;
  auto low = Chunks(100, 100, 1);
  auto high = Chunks(100, 100, 101);
  FileBuilder f;
  // The chunk with records 101 to 200 lies first in the file, so printing in file order would
  // fail.
  f.addChunk(high[0]).addChunk(low[0]);
  auto r = e2e::Run({QUARRY_BIN, Write(dir, "swapped.evtx", f)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(RecordIds(r.out), Range(1, 200));
}

TEST(QuarryDump, EqualFirstRecordNumbersComeLaterInFileFirst) {
  e2e::TempDir dir;
  auto a = Chunks(3, 3, 1);
  auto b = Chunks(3, 3, 11);
  // Only the chunk header is changed; the records keep their ids 11 to 13, which lets the output
  // show which chunk came first.
  b[0].setFirstRecordNumber(1);  // same ordering key as the first chunk
  FileBuilder f;
  f.addChunk(a[0]).addChunk(b[0]);
  auto r = e2e::Run({QUARRY_BIN, Write(dir, "equal.evtx", f)});
  EXPECT_EQ(RecordIds(r.out), (std::vector<int64_t>{11, 12, 13, 1, 2, 3}));
}

TEST(QuarryDump, MissingAndCutOffChunks) {
  e2e::TempDir dir;
  auto chunks = Chunks(20, 10, 1);
  {
    FileBuilder f;
    // The header claims one chunk more than the file holds; the absent one costs neither a message
    // nor the status.
    f.addChunk(chunks[0]).addChunk(chunks[1]).setChunkCount(3);
    auto r = e2e::Run({QUARRY_BIN, Write(dir, "claims3.evtx", f)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RecordIds(r.out), Range(1, 20));
  }
  {
    // The second chunk ends right after its last record: the rest reads as zeros.
    FileBuilder f;
    f.addChunk(chunks[0]).addChunk(chunks[1]);
    // Adds up the 4096-byte file header block, the whole first chunk of 65536 bytes and the used
    // part of the second, so the cut falls behind record 20 and all twenty must come out.
    f.truncate(4096 + 65536 + chunks[1].nextRecordOffset());
    auto r = e2e::Run({QUARRY_BIN, Write(dir, "cut.evtx", f)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RecordIds(r.out), Range(1, 20));
  }
  {
    // A header that counts no chunk: the chunk that is there is read all
    // the same.
    FileBuilder f;
    f.setChunkCount(0).addChunk(chunks[0]).setChunkCount(0);
    auto r = e2e::Run({QUARRY_BIN, Write(dir, "zero.evtx", f)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RecordIds(r.out), Range(1, 10));
  }
  {
    FileBuilder f;
    // Nothing claimed and nothing there is an empty log, not an error. A dirty header without
    // chunks is treated differently, as a later test shows.
    f.setChunkCount(0);
    auto r = e2e::Run({QUARRY_BIN, Write(dir, "none.evtx", f)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

TEST(QuarryDump, DamagedTemplateTableCostsOnlyItsChunk) {
  e2e::TempDir dir;
  auto chunks = Chunks(30, 10, 1);
  // Makes a slot of the second chunk's template table point to offset 200, where the token 0x0f
  // that begins a fragment is not found. The table serves the whole chunk, so records 11 to 20 are
  // lost together.
  chunks[1].setTemplateSlot(5, 200);
  FileBuilder f;
  f.addChunk(chunks[0]).addChunk(chunks[1]).addChunk(chunks[2]);
  const std::string path = Write(dir, "damaged.evtx", f);
  auto r = e2e::Run({QUARRY_BIN, path});
  // Damage inside a file that could be opened is reported but does not change the status.
  EXPECT_EQ(r.status, 0);
  auto expected = Range(1, 10);
  auto third = Range(21, 30);
  expected.insert(expected.end(), third.begin(), third.end());
  EXPECT_EQ(RecordIds(r.out), expected);
  EXPECT_EQ(e2e::Lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ERROR - )" + path +
                                                  R"(: Bad fragment header token \(0x[0-9a-f]{2}\) instead of 0x0f\n$)")))
      << r.err;
}

// Every readable record of every made damaged file reaches the output, on
// one processor and on all, the losses accounted for by one warning line
// each that names the file; the status stays 0. Counting (-s) sees the same
// records.
TEST(QuarryDump, DamagedFilesGiveEveryReadableRecord) {
  e2e::TempDir dir;
  for (const DamagedFile& d : damagedFiles()) {
    SCOPED_TRACE(d.name);
    const std::string path = Write(dir, d.name, d.file);
    auto r = e2e::Run({QUARRY_BIN, path});
    EXPECT_EQ(r.status, 0);
    std::vector<int64_t> readable(d.readable.begin(), d.readable.end());
    EXPECT_EQ(RecordIds(r.out), readable);
    std::vector<std::string> warnings;
    for (const std::string& line : e2e::Lines(r.err)) {
      // The time of day differs between runs, so it is cut off before the lines are compared in
      // order.
      warnings.push_back(std::regex_replace(line, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"), ""));
    }
    std::vector<std::string> expected;
    for (const std::string& w : d.warnings) expected.push_back("WARNING - " + path + ": " + w);
    EXPECT_EQ(warnings, expected);
    if (std::filesystem::exists("/usr/bin/taskset")) {
      // Pins the program to processor 0; the output must be the same bytes as with all processors,
      // whatever order the work finished in.
      EXPECT_EQ(e2e::Run({"/usr/bin/taskset", "-c", "0", QUARRY_BIN, path}).out, r.out);
    }
    auto counted = e2e::Run({QUARRY_BIN, "-s", path});
    // The count is the last column of a statistics line, so the comma before and the newline after
    // keep 12 from being found in 112 or 120.
    EXPECT_NE(counted.out.find("," + std::to_string(d.readable.size()) + "\n"), std::string::npos) << counted.out;
  }
}

TEST(QuarryDump, AttributeValuesOfSeveralRecordsAreJoined) {
  e2e::TempDir dir;
  for (const DamagedFile& d : damagedFiles()) {
    if (d.name != "attribute-of-several-records.evtx") continue;
    auto r = e2e::Run({QUARRY_BIN, Write(dir, d.name, d.file)});
    // Joining values from several records is ordinary reading and not a loss, so no warning is
    // expected.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(kQuotedTagJson), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kJoinedNoteJson), std::string::npos) << r.out;
  }
}

TEST(QuarryDump, DirtyHeaderWithoutAnyChunkIsAnError) {
  e2e::TempDir dir;
  FileBuilder f;
  // Three chunks claimed, none present and the dirty flag set: the repair has nothing to count
  // from, and the run fails instead of passing for an empty log.
  f.setChunkCount(3).setDirty(true);
  const std::string path = Write(dir, "nothing.evtx", f);
  auto r = e2e::Run({QUARRY_BIN, path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ERROR - )" + path + ": File header could not be repaired\n")))
      << r.err;
}

// A write to standard output that fails ends the run at once with one error
// line and status 1; a reader that closes the pipe ends it quietly.
TEST(QuarryDump, WriteFailuresEndTheRun) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  e2e::TempDir dir;
  auto chunks = Chunks(2000, 0, 1);
  FileBuilder f;
  for (const ChunkBuilder& c : chunks) f.addChunk(c);
  const std::string path = Write(dir, "many.evtx", f);
  // Chunks whose lines are written in one piece each, past the buffer
  // (control characters, escaped, take six bytes each).
  std::vector<EventSpec> large = Events(60);
  // Each value becomes 4000 times six bytes, so one event's line takes over 24,000 bytes.
  for (EventSpec& e : large) e.data[0].value = Value::string(std::string(4000, '\x01'));
  EventChunks wide = writeEventChunks(large, EventStreamOptions{});
  ASSERT_EQ(wide.error, "");
  FileBuilder w;
  for (const ChunkBuilder& c : wide.chunks) w.addChunk(c);
  const std::string widePath = Write(dir, "wide.evtx", w);
  // The empty string is the plain dump, and "wide" is no option but selects the file with the long
  // lines.
  for (const char* option : {"", "-s", "-H", "wide"}) {
    SCOPED_TRACE(option);
    // The other cases name the same file twice, so a program that went on to the next file after
    // the failed write could print a second error line. The single quotes keep the shell from
    // splitting the paths.
    const std::string args = std::string(option) == "wide" ? "'" + widePath + "'"
                                                           : std::string(option) + " '" + path + "' '" + path + "'";
    // A shell is needed for the redirection: /dev/full accepts being opened and fails each write
    // for lack of space.
    auto full = e2e::Run({"/bin/sh", "-c", std::string("'") + QUARRY_BIN + "' " + args + " > /dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(std::regex_match(
        full.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ERROR - write /dev/stdout: no space left on device\n)")))
        << full.err;
  }
  // The reader stops after one line: no message, and the end a closed pipe
  // brings (the pipe signal, status 141 in the shell).
  auto closed = e2e::Run({"/bin/bash", "-c",
                          std::string("'") + QUARRY_BIN + "' '" + path + "' | head -n 1 > /dev/null; echo ${PIPESTATUS[0]}"});
  // PIPESTATUS belongs to bash, hence not /bin/sh here. The shell reports death by a signal as 128
  // plus its number, and 128 + 13 for the pipe signal is 141.
  EXPECT_EQ(closed.out, "141\n");
  EXPECT_EQ(closed.err, "");
}

TEST(QuarryDump, RecordWhoseBodyFailsIsDroppedAlone) {
  e2e::TempDir dir;
  auto chunks = Chunks(5, 5, 1);
  // An unknown token where the third record's fragment header should be.
  chunks[0].patch(chunks[0].records()[2].offset + 24, Bytes{0x48});
  FileBuilder f;
  f.addChunk(chunks[0]);
  auto r = e2e::Run({QUARRY_BIN, Write(dir, "body.evtx", f)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(RecordIds(r.out), (std::vector<int64_t>{1, 2, 4, 5}));
  EXPECT_NE(r.err.find("ERROR - " + dir.File("body.evtx") + ": Unknown Token: 0x48"), std::string::npos) << r.err;
}

TEST(QuarryDump, TimeWindowAndTimestamps) {
  e2e::TempDir dir;
  // Events one second apart from 2017-01-01T00:00:00Z on.
  EventStreamOptions opt;
  opt.firstTimestamp = fileTimeFromUnix(1483228800, 0);
  auto events = Events(5);
  EventFile ef = writeEventFile(events, opt);
  ASSERT_EQ(ef.error, "");
  const std::string path = Write(dir, "window.evtx", ef.file);
  // Event n happens n - 1 seconds after midnight and both bounds are inclusive: a stop at 00:00:03
  // still prints event 4. A start after the stop leaves nothing. The last two rows differ only in
  // a second blank before the day, and only the form with one blank selects event 5.
  struct Case {
    std::vector<std::string> args;
    std::vector<int64_t> ids;
  } cases[] = {
      {{}, Range(1, 5)},
      {{"-start", "2017-01-01T00:00:01Z"}, Range(2, 5)},
      {{"-stop", "2017-01-01T00:00:03Z"}, Range(1, 4)},
      {{"-start", "2017-01-01T00:00:01Z", "-stop", "2017-01-01T00:00:02Z"}, Range(2, 3)},
      {{"-start", "2017-01-01T00:00:03Z", "-stop", "2017-01-01T00:00:01Z"}, {}},
      {{"-start", "Sun Jan  1 00:00:04 2017"}, {}},
      {{"-start", "Sun Jan 1 00:00:04 2017"}, Range(5, 5)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QUARRY_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(path);
    auto r = e2e::Run(argv);
    EXPECT_EQ(RecordIds(r.out), c.ids) << (c.args.empty() ? "" : c.args[1]);
  }
  auto r = e2e::Run({QUARRY_BIN, "-t", path});
  auto lines = e2e::Lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  // The prefix is the event's time in nanoseconds since 1970, here 1483228800 seconds times 1e9.
  EXPECT_EQ(lines[0].rfind("1483228800000000000: {\"Event\":", 0), 0u) << lines[0];
  EXPECT_EQ(lines[4].rfind("1483228804000000000: ", 0), 0u) << lines[4];
  // -u changes nothing.
  EXPECT_EQ(e2e::Run({QUARRY_BIN, "-u", path}).out, e2e::Run({QUARRY_BIN, path}).out);
}

TEST(QuarryDump, PrintedTimesBoundTheWindow) {
  e2e::TempDir dir;
  // Sub-second times, printed with fractions of 7 or 1 digits.
  EventStreamOptions opt;
  opt.firstTimestamp = fileTimeFromUnix(1465854245, 94612400);  // 2016-06-13T21:44:05.0946124Z
  // Steps count 100 ns units, so events are 0.3053876 s apart. The second falls on .0946124 +
  // .3053876 = .4 and the fifth on .0946124 + 4 * .3053876 = 1.3161628 s past 21:44:05, which
  // gives fractions of different lengths.
  opt.timestampStep = 3053876;
  EventFile ef = writeEventFile(Events(5), opt);
  ASSERT_EQ(ef.error, "");
  const std::string path = Write(dir, "fractions.evtx", ef.file);
  const auto lines = e2e::Lines(e2e::Run({QUARRY_BIN, path}).out);
  ASSERT_EQ(lines.size(), 5u);
  const std::regex systemTime(R"re("SystemTime":"([^"]+)")re");
  std::vector<std::string> times;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, systemTime)) << line;
    times.push_back(m[1]);
  }
  ASSERT_EQ(times[0], "2016-06-13T21:44:05.0946124Z");
  ASSERT_EQ(times[1], "2016-06-13T21:44:05.4Z");
  ASSERT_EQ(times[4], "2016-06-13T21:44:06.3161628Z");
  // A time copied from the output must work as a bound without losing its own event: for the third
  // time, -start gives 3 to 5 and -stop gives 1 to 3.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(times[i]);
    EXPECT_EQ(RecordIds(e2e::Run({QUARRY_BIN, "-start", times[i], path}).out), Range(i + 1, 5));
    EXPECT_EQ(RecordIds(e2e::Run({QUARRY_BIN, "-stop", times[i], path}).out), Range(1, i + 1));
  }
}

TEST(QuarryDump, ZeroFileTimePrintsTheWrappedCount) {
  e2e::TempDir dir;
  EventStreamOptions opt;
  opt.firstTimestamp = 0;
  opt.timestampStep = 0;
  auto events = Events(1);
  EventFile ef = writeEventFile(events, opt);
  auto r = e2e::Run({QUARRY_BIN, "-t", Write(dir, "zero.evtx", ef.file)});
  // 1601-01-01T00:00:00Z is -11644473600 s; times 1e9 wraps in 64 bits.
  EXPECT_EQ(r.out.rfind("6802270473709551616: ", 0), 0u) << r.out;
}

// The damaged public samples give at least the records that other readers
// recover from them, with one warning line per loss worked around.
TEST(QuarryDump, DamagedSamplesGiveWhatOtherReadersRecover) {
  const std::string samples = EVTX_SAMPLES_DIR;
  if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "sample folder " << samples << " not present";
  struct Case {
    const char* name;
    // A lower bound, so reading more records than this passes, whereas the number of warnings must
    // match exactly.
    size_t atLeast;
    size_t warnings;
  } cases[] = {
      {"sample_with_a_bad_chunk_magic.evtx", 270, 4},
      {"System2.evtx", 194, 1},
      {"2-vss_0-Microsoft-Windows-RemoteDesktopServices-RdpCoreTS%4Operational.evtx", 1910, 2},
      {"2-vss_7-System.evtx", 1160, 0},
      {"E_Windows_system32_winevt_logs_Microsoft-Windows-CAPI2%4Operational.evtx", 340, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = samples + "/" + c.name;
    auto r = e2e::Run({QUARRY_BIN, path});
    EXPECT_EQ(r.status, 0);
    const std::vector<int64_t> ids = RecordIds(r.out);
    EXPECT_GE(ids.size(), c.atLeast);
    size_t warnings = 0;
    for (const std::string& line : e2e::Lines(r.err)) {
      if (line.find("WARNING - " + path + ": ") != std::string::npos) ++warnings;
      // Every warning and error line names the file.
      if (line.find("WARNING - ") != std::string::npos || line.find("ERROR - ") != std::string::npos ||
          line.find("PANIC - ") != std::string::npos) {
        EXPECT_NE(line.find(" - " + path + ": "), std::string::npos) << line;
      }
    }
    EXPECT_EQ(warnings, c.warnings) << r.err;
  }
}

TEST(QuarryDump, SameOutputOnOneProcessor) {
  const std::string samples = EVTX_SAMPLES_DIR;
  if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "sample folder " << samples << " not present";
  if (!std::filesystem::exists("/usr/bin/taskset")) GTEST_SKIP() << "taskset not installed";
  for (const char* name : {"System.evtx", "Application.evtx", "security.evtx", "2-vss_7-System.evtx",
                           "2-vss_0-Microsoft-Windows-RemoteDesktopServices-RdpCoreTS%4Operational.evtx",
                           "sample_with_a_bad_chunk_magic.evtx"}) {
    const std::string path = samples + "/" + name;
    auto both = e2e::Run({QUARRY_BIN, path});
    auto one = e2e::Run({"/usr/bin/taskset", "-c", "0", QUARRY_BIN, path});
    EXPECT_EQ(both.status, 0);
    // Two empty outputs would also be equal, so the first must contain something.
    EXPECT_FALSE(both.out.empty()) << name;
    // Compared inside EXPECT_TRUE so that a difference does not print both complete outputs.
    EXPECT_TRUE(one.out == both.out) << name;
  }
}

}  // namespace
