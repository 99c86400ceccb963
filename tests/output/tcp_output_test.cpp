// quarry -type tcp against a real TCP collector on loopback, including
// collectors that close, go away, come back or stop reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/output/collectors.h"
#include "tests/output/fifo_gate.h"
#include "tests/output/quarry_runs.h"

namespace outtest {
namespace {

constexpr const char* kSample = "security_sample.evtx";  // 10 events
constexpr const char* kLargeSample = "security.evtx";    // 2261 events, about 2 MB of JSON

std::vector<std::string> Twice(const std::vector<std::string>& lines) { return Args(lines, lines); }

// Log lines that name the collector.
std::vector<std::string> LinesAbout(const std::string& err, const std::string& address) {
  std::vector<std::string> about;
  for (const std::string& text : LogTexts(err)) {
    if (text.find(address) != std::string::npos) about.push_back(text);
  }
  return about;
}

// The tally line's numbers.
struct Counts {
  unsigned long long written = 0, resent = 0, lost = 0;
};
Counts TallyOf(const std::string& line) {
  Counts c;
  const int n = std::sscanf(line.c_str(),
                            "INFO - Forwarding done: %llu events written, %llu resent after a broken connection (may "
                            "arrive twice), %llu lost",
                            &c.written, &c.resent, &c.lost);
  EXPECT_GE(n, 2) << line;
  EXPECT_EQ(line, TcpTallyLine(c.written, c.resent, c.lost));
  return c;
}

// Whether `got` is `want` with at most one stretch twice, where a
// connection broke: want[0, a) then want[b, end) with b <= a; *doubled is
// a - b. The lines of `want` may repeat, so every split is tried.
bool InOrderWithOneOverlap(const std::vector<std::string>& got, const std::vector<std::string>& want, size_t* doubled) {
  if (got.size() < want.size()) return false;
  const size_t extra = got.size() - want.size();
  for (size_t a = extra; a <= want.size(); ++a) {
    const size_t b = a - extra;
    if (std::equal(got.begin(), got.begin() + a, want.begin()) &&
        std::equal(got.begin() + a, got.end(), want.begin() + b)) {
      *doubled = extra;
      return true;
    }
  }
  return false;
}

class TcpOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = SamplePath(kSample);
    if (sample_.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
    expected_ = Tagged(PrintedEvents(sample_), R"("")");
    ASSERT_EQ(expected_.size(), 10u);
  }
  std::string sample_;
  std::vector<std::string> expected_;
};

TEST_F(TcpOutput, EveryEventArrivesOnceInOrderAsOneTaggedLine) {
  const std::vector<std::string> printed = PrintedEvents(sample_);
  struct Case {
    std::vector<std::string> tagArgs;
    std::string tagJSON;
  };
  const Case cases[] = {
      {{}, R"("")"},  // without -tag the key is there, empty
      {{"-tag", "edge-7 <&>"}, R"("edge-7 \u003c\u0026\u003e")"},
      // Forwarded events keep their JSON form whatever is printed.
      {{"-format", "xml"}, R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tagJSON);
    TcpCollector collector(0, false);
    std::vector<std::string> args{"-type", "tcp", "-tcp", collector.Address()};
    args.insert(args.end(), c.tagArgs.begin(), c.tagArgs.end());
    args.push_back(sample_);
    RunResult run = RunQuarry(args);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(LogTexts(run.err), std::vector<std::string>{TcpTallyLine(10, 0)});
    EXPECT_EQ(run.out, "");
    // quarry has exited, so its connection is closed and every line read
    // once the collector sees the end of the stream.
    ASSERT_TRUE(collector.WaitClosed(milliseconds(10000)));
    EXPECT_EQ(collector.Lines(), Tagged(printed, c.tagJSON));
  }
}

// The outputs travel inside the program: a copy, alone in its folder,
// forwards as well as the program in the build folder.
TEST_F(TcpOutput, ACopiedProgramForwardsToo) {
  char dir[] = "/tmp/output_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string copy = std::string(dir) + "/quarry";
  std::filesystem::copy_file(QUARRY_BIN, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  TcpCollector collector(0, false);
  RunResult run = outtest::Run({copy, "-type", "tcp", "-tcp", collector.Address(), sample_}, milliseconds(30000));
  std::filesystem::remove_all(dir);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(LogTexts(run.err), std::vector<std::string>{TcpTallyLine(10, 0)});
  ASSERT_TRUE(collector.WaitClosed(milliseconds(10000)));
  EXPECT_EQ(collector.Lines(), expected_);
}

// The collector closes its connection (in order, or with a reset), and may
// stay away for a while; quarry, held at the gate meanwhile, connects again
// and the collector gets every event, in order: the last lines of the
// broken connection again (TCP cannot tell whether they were read), then
// the others.
TEST_F(TcpOutput, ACollectorThatClosesOrGoesAwayGetsEveryEvent) {
  struct Case {
    const char* name;
    TcpScript script;
    bool away;  // whether the next attempt meets no collector
  };
  const Case cases[] = {
      {"closes after the first file", {10, false, milliseconds(0)}, false},
      {"resets after the first file", {10, true, milliseconds(0)}, false},
      {"closes mid-file, away 500 ms", {3, false, milliseconds(500)}, true},
      {"resets after the first file, away 500 ms", {10, true, milliseconds(500)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpCollector collector(c.script);
    FifoGate gate;
    ASSERT_TRUE(gate.ok());
    auto quarry = Child::Start(Args({QUARRY_BIN, "-type", "tcp", "-tcp", collector.Address()},
                                    Args(QuickRetries(), {sample_, gate.path(), sample_})));
    ASSERT_NE(quarry, nullptr);
    ASSERT_TRUE(collector.WaitClosed(milliseconds(10000)));
    ASSERT_TRUE(gate.Open(milliseconds(10000)));
    RunResult run = quarry->Finish(milliseconds(10000));

    EXPECT_FALSE(run.timedOut);
    size_t doubled = 0;
    EXPECT_TRUE(InOrderWithOneOverlap(collector.Lines(), Twice(expected_), &doubled));
    EXPECT_EQ(collector.Connections(), 2u);
    std::vector<std::string> want;
    if (c.away) {
      want = {"ERROR - Can't connect to remote tcp log server: " + collector.Address() + "; retrying",
              "INFO - Remote tcp log server " + collector.Address() + " takes events again"};
    }
    EXPECT_EQ(LinesAbout(run.err, collector.Address()), want) << run.err;
    // What came twice was written again, and only lines of the first
    // connection were: the first file's, and those of the second written
    // before the collector was found gone.
    const Counts counts = TallyOf(LogTexts(run.err).back());
    EXPECT_EQ(counts.written, 20u);
    EXPECT_EQ(counts.lost, 0u);
    EXPECT_GE(counts.resent, doubled);
    EXPECT_LE(counts.resent, c.away ? 20u : 10u);
  }
}

// A collector that stops with lines unread, as a program that is restarted
// does: it reads 1,000 lines of a large file, closes its socket with more in
// its own buffer and its machine's, and listens again 300 ms later. quarry
// writes again the lines its machine had not acknowledged and, before them,
// those it acknowledged last: none is missing, a few come twice.
TEST_F(TcpOutput, ACollectorThatStopsWithLinesUnreadMissesNone) {
  const std::string large = SamplePath(kLargeSample);
  if (large.empty()) GTEST_SKIP() << "sample " << kLargeSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::vector<std::string> expected = Tagged(PrintedEvents(large), R"("")");
  ASSERT_EQ(expected.size(), 2261u);
  TcpScript script;
  script.closeAfter = 1000;
  script.unread = true;
  script.outage = milliseconds(300);
  TcpCollector collector(script);
  RunResult run = RunQuarry(Args({"-type", "tcp", "-tcp", collector.Address()}, Args(QuickRetries(), {large})));

  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(collector.WaitEnded(2, milliseconds(10000)));
  size_t doubled = 0;
  EXPECT_TRUE(InOrderWithOneOverlap(collector.Lines(), expected, &doubled)) << collector.Lines().size() << " lines";
  EXPECT_EQ(collector.Connections(), 2u);
  const Counts counts = TallyOf(LogTexts(run.err).back());
  EXPECT_EQ(counts.written, expected.size());
  EXPECT_EQ(counts.lost, 0u);
  EXPECT_GE(counts.resent, doubled);
}

// A collector that accepts and never reads: quarry's writes stop finding
// room, each within -sendTimeout; it connects again, and gives up after
// -retryFor. What the collector's side never acknowledged counts as lost.
TEST_F(TcpOutput, ACollectorThatStopsReadingIsGivenUpOn) {
  const std::string large = SamplePath(kLargeSample);
  if (large.empty()) GTEST_SKIP() << "sample " << kLargeSample << " not found under " << EVTX_SAMPLES_DIR;
  TcpScript script;
  script.neverRead = true;
  TcpCollector collector(script);
  RunResult run = RunQuarry(Args({"-type", "tcp", "-tcp", collector.Address(), "-sendTimeout", "200ms", "-retryFor",
                                  "1s"},
                                 Args(QuickRetries(), {large})));

  EXPECT_EQ(run.status, 1);
  EXPECT_GE(run.elapsed, milliseconds(1000));
  EXPECT_LT(run.elapsed, milliseconds(8000));
  std::vector<std::string> lines = LogTexts(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
  // Whether the writes run out of room first or the end of the run comes
  // first depends on the socket buffers.
  const std::string address = collector.Address();
  EXPECT_TRUE(lines[0] == "ERROR - Event not sent to remote tcp log server " + address +
                              ": no room for it within 200ms; retrying" ||
              lines[0] == "ERROR - Events not confirmed by remote tcp log server " + address + "; retrying")
      << lines[0];
  EXPECT_EQ(lines[1], "ERROR - Giving up on remote tcp log server " + collector.Address() +
                          " after retrying for 1s: the events not sent are lost");
  // Every event is accounted for, most of them lost.
  const Counts counts = TallyOf(lines[2]);
  EXPECT_EQ(counts.written + counts.lost, 2261u);
  EXPECT_GT(counts.lost, 1000u);
  EXPECT_GT(collector.Connections(), 1u);
}

TEST_F(TcpOutput, AnUnreachableCollectorIsRetriedThenGivenUp) {
  const std::string address = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  RunResult run =
      RunQuarry(Args({"-type", "tcp", "-tcp", address, "-retryFor", "500ms"}, Args(QuickRetries(), {sample_})));

  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.elapsed, milliseconds(3000));
  std::vector<std::string> lines = LogTexts(run.err);
  ASSERT_EQ(lines.size(), 4u) << run.err;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{
                "ERROR - Can't init tcp conn: Can't connect to remote tcp log server: " + address,
                "ERROR - Can't connect to remote tcp log server: " + address + "; retrying",
                "ERROR - Giving up on remote tcp log server " + address +
                    " after retrying for 500ms: the events not sent are lost",
            }));
  // The lines queued when the first write was tried waited for the
  // collector; the others were lost at once.
  const Counts counts = TallyOf(lines[3]);
  EXPECT_EQ(counts.written, 0u);
  EXPECT_EQ(counts.lost, 10u);
  // Never written, so never written again either.
  EXPECT_EQ(counts.resent, 0u);
}

// With -retryFor 0s each write is tried once: a collector that is not there
// loses its lines with one line each time, as forwarding did before retries.
TEST_F(TcpOutput, WithoutRetriesEachWriteIsTriedOnce) {
  const std::string address = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  RunResult run = RunQuarry({"-type", "tcp", "-tcp", address, "-retryFor", "0s", sample_});

  EXPECT_EQ(run.status, 1);
  std::vector<std::string> lines = LogTexts(run.err);
  ASSERT_GE(lines.size(), 3u) << run.err;
  EXPECT_EQ(lines.front(), "ERROR - Can't init tcp conn: Can't connect to remote tcp log server: " + address);
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "ERROR - Can't connect to remote tcp log server: " + address);
  }
  EXPECT_EQ(lines.back(), TcpTallyLine(0, 0, 10));
}

}  // namespace
}  // namespace outtest
