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

// The tally line's three numbers.
struct Counts {
  unsigned long long sent = 0, retried = 0, lost = 0;
};
Counts TallyOf(const std::string& line) {
  Counts c;
  EXPECT_EQ(std::sscanf(line.c_str(), "INFO - Forwarding done: %llu events sent, %llu retried, %llu lost", &c.sent,
                        &c.retried, &c.lost),
            3)
      << line;
  return c;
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
    EXPECT_EQ(LogTexts(run.err), std::vector<std::string>{TallyLine(10, 0, 0)});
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
  EXPECT_EQ(LogTexts(run.err), std::vector<std::string>{TallyLine(10, 0, 0)});
  ASSERT_TRUE(collector.WaitClosed(milliseconds(10000)));
  EXPECT_EQ(collector.Lines(), expected_);
}

// The collector closes its connection (in order, or with a reset), and may
// stay away for a while; quarry, held at the gate meanwhile, connects again
// and the collector gets every event once, in order.
TEST_F(TcpOutput, ACollectorThatClosesOrGoesAwayGetsEveryEventOnce) {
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
    EXPECT_EQ(collector.Lines(), Twice(expected_));
    EXPECT_EQ(collector.Connections(), 2u);
    std::vector<std::string> want;
    if (c.away) {
      want = {"ERROR - Can't connect to remote tcp log server: " + collector.Address() + "; retrying",
              "INFO - Remote tcp log server " + collector.Address() + " takes events again"};
    }
    EXPECT_EQ(LinesAbout(run.err, collector.Address()), want) << run.err;
    // The lines that met no collector were all of the second file or some.
    const Counts counts = TallyOf(LogTexts(run.err).back());
    EXPECT_EQ(counts.sent, 20u);
    EXPECT_EQ(counts.lost, 0u);
    if (c.away) {
      EXPECT_GE(counts.retried, 1u);
      EXPECT_LE(counts.retried, 10u);
    } else {
      EXPECT_EQ(counts.retried, 0u);
    }
  }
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
  EXPECT_EQ(counts.sent + counts.lost, 2261u);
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
  EXPECT_EQ(counts.sent, 0u);
  EXPECT_EQ(counts.lost, 10u);
  EXPECT_GE(counts.retried, 1u);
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
  EXPECT_EQ(lines.back(), TallyLine(0, 0, 10));
}

}  // namespace
}  // namespace outtest
