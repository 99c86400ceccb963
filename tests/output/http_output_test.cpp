// quarry -type http against a real HTTP collector on loopback.
#include <gtest/gtest.h>

#include <memory>

#include "tests/output/collectors.h"
#include "tests/output/quarry_runs.h"

namespace outtest {
namespace {

constexpr const char* kSample = "security_sample.evtx";  // 10 events

TEST(HttpOutput, EveryEventIsPostedOnceInOrderAsTaggedJSON) {
  const std::string sample = SamplePath(kSample);
  if (sample.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::vector<std::string> expected = Tagged(PrintedEvents(sample), R"("edge-7 \u003c\u0026\u003e")");
  ASSERT_EQ(expected.size(), 10u);

  HttpCollector collector(200, false);
  const std::string url = collector.Url("/ingest?source=quarry");
  RunResult run = RunQuarry({"-type", "http", "-http", url, "-tag", "edge-7 <&>", sample});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  std::vector<HttpRequest> requests = collector.Requests();
  ASSERT_EQ(requests.size(), expected.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/ingest?source=quarry");
    EXPECT_EQ(requests[i].contentType, "application/json");
    // Waiting for "100 Continue" would cost a round trip per event.
    EXPECT_FALSE(requests[i].hasExpect);
    EXPECT_EQ(requests[i].body, expected[i]);
  }
}

// Every way an event can be lost gives one error line per event; the run
// itself completes with status 0.
TEST(HttpOutput, EachLostEventIsReportedOnce) {
  const std::string sample = SamplePath(kSample);
  if (sample.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::vector<std::string> expected = Tagged(PrintedEvents(sample), R"("")");
  ASSERT_EQ(expected.size(), 10u);

  enum class Collector { Refuses500, HangsUp, Absent };
  struct Case {
    const char* name;
    Collector collector;
    const char* line;  // {} stands for the URL
    size_t received;   // requests the collector saw
  };
  const Case cases[] = {
      {"answers 500", Collector::Refuses500, "ERROR - Remote http log server {} refused the event: status 500", 10},
      {"closes every connection", Collector::HangsUp, "ERROR - Can 't connect to remote http log server: {}", 0},
      {"nothing listens", Collector::Absent, "ERROR - Can 't connect to remote http log server: {}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpCollector> collector;
    std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/ingest";
    if (c.collector != Collector::Absent) {
      collector = std::make_unique<HttpCollector>(500, c.collector == Collector::HangsUp);
      url = collector->Url("/ingest");
    }
    RunResult run = RunQuarry({"-type", "http", "-http", url, sample});

    EXPECT_EQ(run.status, 0);
    std::string line = c.line;
    line.replace(line.find("{}"), 2, url);
    EXPECT_EQ(LogTexts(run.err), std::vector<std::string>(expected.size(), line));
    if (collector != nullptr) {
      std::vector<HttpRequest> requests = collector->Requests();
      ASSERT_EQ(requests.size(), c.received);
      for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].body, expected[i]);
    }
  }
}

}  // namespace
}  // namespace outtest
