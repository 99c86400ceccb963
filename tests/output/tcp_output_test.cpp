// quarry -type tcp against a real TCP collector on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/output/collectors.h"
#include "tests/output/quarry_runs.h"

namespace outtest {
namespace {

constexpr const char* kSample = "security_sample.evtx";  // 10 events

TEST(TcpOutput, EveryEventArrivesOnceInOrderAsOneTaggedLine) {
  const std::string sample = SamplePath(kSample);
  if (sample.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::vector<std::string> printed = PrintedEvents(sample);
  ASSERT_EQ(printed.size(), 10u);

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
    args.push_back(sample);
    RunResult run = RunQuarry(args);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    // quarry has exited, so its connection is closed and every line read
    // once the collector sees the end of the stream.
    ASSERT_TRUE(collector.WaitClosed(milliseconds(10000)));
    EXPECT_EQ(collector.Lines(), Tagged(printed, c.tagJSON));
  }
}

// A named pipe given as a file argument holds quarry between two files:
// opening it waits for a writer. The test lets it go only once the collector
// has closed the connection, so the second file's events all meet a closed
// connection, however the processes are scheduled.
class FifoGate {
 public:
  FifoGate() {
    char dir[] = "/tmp/tcp_output_test.XXXXXX";
    dir_ = mkdtemp(dir) != nullptr ? dir : "";
    path_ = dir_ + "/gate.evtx";
    ok_ = !dir_.empty() && mkfifo(path_.c_str(), 0600) == 0;
  }
  ~FifoGate() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // Opens and closes the writing end once the reader is there, so the
  // reader sees an empty file.
  bool Open(milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

 private:
  std::string dir_, path_;
  bool ok_ = false;
};

TEST(TcpOutput, EveryEventAfterTheCollectorClosedIsReported) {
  const std::string sample = SamplePath(kSample);
  if (sample.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::vector<std::string> expected = Tagged(PrintedEvents(sample), R"("")");
  ASSERT_EQ(expected.size(), 10u);

  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "connection reset" : "connection closed");
    TcpCollector collector(expected.size(), reset);
    FifoGate gate;
    ASSERT_TRUE(gate.ok());
    auto quarry = Child::Start({QUARRY_BIN, "-type", "tcp", "-tcp", collector.Address(), sample, gate.path(), sample});
    ASSERT_NE(quarry, nullptr);
    ASSERT_TRUE(collector.WaitClosed(milliseconds(10000)));
    ASSERT_TRUE(gate.Open(milliseconds(10000)));
    RunResult run = quarry->Finish(milliseconds(30000));

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(collector.Lines(), expected);
    // The gate itself is reported as an unreadable file; every line about
    // the collector is one lost event of the second file.
    std::vector<std::string> lost;
    for (const std::string& text : LogTexts(run.err)) {
      if (text.find(collector.Address()) != std::string::npos) lost.push_back(text);
    }
    EXPECT_EQ(lost, std::vector<std::string>(expected.size(), "ERROR - Event not sent: remote tcp log server " +
                                                                   collector.Address() + " closed the connection"))
        << run.err;
  }
}

TEST(TcpOutput, UnreachableCollectorIsReportedAtStartAndForEveryEvent) {
  const std::string sample = SamplePath(kSample);
  if (sample.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::string address = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  RunResult run = RunQuarry({"-type", "tcp", "-tcp", address, sample});

  EXPECT_EQ(run.status, 0);
  std::vector<std::string> want{"ERROR - Can't init tcp conn: Can't connect to remote tcp log server: " + address};
  want.resize(11, "ERROR - Event not sent: no connection to remote tcp log server " + address);
  EXPECT_EQ(LogTexts(run.err), want);
}

}  // namespace
}  // namespace outtest
