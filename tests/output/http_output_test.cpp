// quarry -type http against a real HTTP collector on loopback, including
// collectors that fail in the ways a real one does.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "tests/output/collectors.h"
#include "tests/output/fifo_gate.h"
#include "tests/output/quarry_runs.h"

namespace outtest {
namespace {

// The tallies, request counts and batch splits in the tests below are worked out for exactly these
// ten events, so another sample means new numbers throughout.
constexpr const char* kSample = "security_sample.evtx";  // 10 events

// Each pass searches from the start again, so url must not itself contain "{}", or the loop would
// never end.
std::string Replaced(std::string text, const std::string& url) {
  for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, url);
  return text;
}

// Newline-delimited JSON of events first..first+count-1.
std::string Ndjson(const std::vector<std::string>& events, size_t first, size_t count) {
  std::string body;
  // The range is cut at the end of events, so a short last batch needs no special case: first 8
  // and count 4 on ten events gives events 8 and 9. The last event gets its newline too.
  for (size_t i = first; i < first + count && i < events.size(); ++i) body += events[i] + "\n";
  return body;
}

class HttpOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = SamplePath(kSample);
    // Skipping or failing an assertion in SetUp keeps the test body from running, so the tests can
    // index expected_ without checking it.
    if (sample_.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
    // The raw string is two quote characters, the JSON empty string: a run without -tag is
    // expected to send "tags":"" in every event. The events come from quarry's own printed output,
    // which makes that output the reference for what is forwarded.
    expected_ = Tagged(PrintedEvents(sample_), R"("")");
    // PrintedEvents returns an empty list when its run fails, so this also catches a broken
    // reference run.
    ASSERT_EQ(expected_.size(), 10u);
  }
  std::string sample_;
  std::vector<std::string> expected_;
};

TEST_F(HttpOutput, EveryEventIsPostedOnceInOrderAsTaggedJSON) {
  const std::vector<std::string> expected = Tagged(PrintedEvents(sample_), R"("edge-7 \u003c\u0026\u003e")");
  HttpCollector collector(200, false);
  const std::string url = collector.Url("/ingest?source=quarry");
  RunResult run = RunQuarry({"-type", "http", "-http", url, "-tag", "edge-7 <&>", sample_});

  EXPECT_EQ(run.status, 0);
  // The whole log is compared, not just its last line, so an unexpected warning also fails the
  // test.
  EXPECT_EQ(LogTexts(run.err), std::vector<std::string>{TallyLine(10, 0, 0)});
  EXPECT_EQ(run.out, "");
  std::vector<HttpRequest> requests = collector.Requests();
  // This has to be fatal, because the loop indexes expected by request number.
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

TEST_F(HttpOutput, BatchesAreNewlineDelimitedJSONInOrder) {
  HttpCollector collector(200, false);
  RunResult run = RunQuarry({"-type", "http", "-http", collector.Url("/bulk"), "-batch", "4", sample_});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(LogTexts(run.err), std::vector<std::string>{TallyLine(10, 0, 0)});
  std::vector<HttpRequest> requests = collector.Requests();
  // Ten events in batches of four make requests of 4, 4 and 2 events; the last one is sent
  // although it is not full.
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].contentType, "application/x-ndjson");
    EXPECT_EQ(requests[i].body, Ndjson(expected_, 4 * i, 4));
  }
}

// quarry waits at the gate after the first file: its events, too few to
// fill a batch, must leave on their own within about a second.
TEST_F(HttpOutput, ABatchThatDoesNotFillLeavesWithinASecond) {
  HttpCollector collector(200, false);
  FifoGate gate;
  ASSERT_TRUE(gate.ok());
  // The sample is given twice with the gate between, so the run is still going while the first ten
  // events wait in a batch of 100. It is started as a child because the test must act before it
  // ends.
  auto quarry = Child::Start(
      {QUARRY_BIN, "-type", "http", "-http", collector.Url("/bulk"), "-batch", "100", sample_, gate.path(), sample_});
  ASSERT_NE(quarry, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // The five seconds only bound the polling; whether the batch came in time is decided by the
  // check on waited below.
  while (collector.Requests().empty() && std::chrono::steady_clock::now() - start < milliseconds(5000)) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  // The gate is opened even if no request was seen, since quarry cannot get to the second file and
  // finish otherwise.
  ASSERT_TRUE(gate.Open(milliseconds(10000)));
  RunResult run = quarry->Finish(milliseconds(10000));

  // The measured time includes quarry's start and its reading of the first file, hence a limit
  // above one second.
  EXPECT_LT(waited, milliseconds(2500));
  std::vector<HttpRequest> requests = collector.Requests();
  // A batch held back until the end of the run would show up here as one request with 20 events
  // instead of two with 10.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, Ndjson(expected_, 0, 10));
  EXPECT_EQ(requests[1].body, Ndjson(expected_, 0, 10));
  EXPECT_EQ(LogTexts(run.err).back(), TallyLine(20, 0, 0));
}

// Answers other than 2xx, 408, 429 and 5xx are final: each event is logged
// and lost, the run fails.
TEST_F(HttpOutput, RefusedEventsAreLostAndTheRunFails) {
  struct Case {
    std::vector<std::string> batch;
    size_t requests;
    std::vector<std::string> lines;
  };
  const std::string one = "ERROR - Remote http log server {} refused the event: status 400";
  // The lines keep "{}" for the URL because the collector, and with it the URL, is created anew
  // for each case. With -batch 4 the three lines account for 4 + 4 + 2 = 10 lost events.
  const Case cases[] = {
      {{}, 10, std::vector<std::string>(10, one)},
      {{"-batch", "4"},
       3,
       {"ERROR - Remote http log server {} refused 4 events: status 400",
        "ERROR - Remote http log server {} refused 4 events: status 400",
        "ERROR - Remote http log server {} refused 2 events: status 400"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests);
    HttpCollector collector(400, false);
    const std::string url = collector.Url("/ingest");
    RunResult run = RunQuarry(Args(Args({"-type", "http", "-http", url}, c.batch), {sample_}));

    EXPECT_EQ(run.status, 1);
    std::vector<std::string> want;
    for (const std::string& line : c.lines) want.push_back(Replaced(line, url));
    // A refusal is final, so nothing counts as retried, and the loss is counted in events even
    // when whole batches are refused.
    want.push_back(TallyLine(0, 0, 10));
    EXPECT_EQ(LogTexts(run.err), want);
    EXPECT_EQ(collector.Requests().size(), c.requests);
  }
}

// A collector that answers 503 (or 429, or 408) now and then still gets
// every event once, in order; the run says how many needed a retry.
TEST_F(HttpOutput, EventsAnsweredWithRetryStatusesAreSentAgain) {
  // The fixed seed gives the same answers on every run. Rolls 0 to 2 become 503, 3 becomes 429, 4
  // becomes 408 and 5 to 9 become 200; requests past the fortieth get 200, so the run can end.
  std::mt19937 random(19);
  std::vector<int> statuses;
  for (int i = 0; i < 40; ++i) {
    const int roll = static_cast<int>(random() % 10);
    statuses.push_back(roll < 3 ? 503 : roll == 3 ? 429 : roll == 4 ? 408 : 200);
  }
  HttpCollector collector([&](size_t i) { return Answer(i < statuses.size() ? statuses[i] : 200); });
  const std::string url = collector.Url("/ingest");
  RunResult run = RunQuarry(Args({"-type", "http", "-http", url}, Args(QuickRetries(), {sample_})));

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(collector.Accepted(), expected_);
  // A set counts an event once however often it was turned away, which is how the tally counts
  // retried events. Outages count runs of failures instead: answers 200, 503, 429, 200, 408, 200
  // give two retried events and two outages, hence 2 * 2 + 1 = 5 log lines.
  std::set<std::string> retried;
  size_t outages = 0;
  int previous = 200;
  for (const HttpRequest& r : collector.Requests()) {
    if (r.answered != 200) retried.insert(r.body);
    if (r.answered != 200 && previous == 200) ++outages;
    previous = r.answered;
  }
  // Without any failure the checks below would pass without testing a retry.
  ASSERT_GT(retried.size(), 0u);
  // One error line where a run of failures begins, one line where it ends.
  std::vector<std::string> lines = LogTexts(run.err);
  ASSERT_EQ(lines.size(), 2 * outages + 1);
  // Lines come in pairs, failure then recovery; the condition leaves out the tally at the end. The
  // status in the first line varies, so only the text around it is compared.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    EXPECT_TRUE(lines[i].starts_with(Replaced("ERROR - Remote http log server {} answered status ", url)) &&
                lines[i].ends_with("; retrying"))
        << lines[i];
    EXPECT_EQ(lines[i + 1], Replaced("INFO - Remote http log server {} takes events again", url));
  }
  EXPECT_EQ(lines.back(), TallyLine(10, retried.size(), 0));
}

TEST_F(HttpOutput, RetryAfterIsHonoured) {
  HttpCollector collector([](size_t i) {
    HttpAnswer a;
    // Only the third request is turned away. QuickRetries sets -retryMax to 50ms, far below the
    // second asked for here, so a run of at least 1000 ms points to the header being followed.
    if (i == 2) {
      a.status = 429;
      a.headers = "Retry-After: 1\r\n";
    }
    return a;
  });
  RunResult run = RunQuarry(Args({"-type", "http", "-http", collector.Url("/")}, Args(QuickRetries(), {sample_})));

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(collector.Accepted(), expected_);
  EXPECT_GE(run.elapsed, milliseconds(1000));
}

// The collector goes away after the fourth event and comes back 700 ms
// later: quarry waits for it and loses nothing.
TEST_F(HttpOutput, ACollectorThatComesBackGetsEveryEvent) {
  HttpCollector collector([](size_t i) {
    HttpAnswer a;
    // Requests count from 0, so this is the fourth one.
    if (i == 3) a.outageAfter = milliseconds(700);
    return a;
  });
  const std::string url = collector.Url("/ingest");
  RunResult run = RunQuarry(Args({"-type", "http", "-http", url}, Args(QuickRetries(), {sample_})));

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(collector.Accepted(), expected_);
  EXPECT_GE(run.elapsed, milliseconds(700));
  EXPECT_LT(run.elapsed, milliseconds(5000));
  // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
  // However many attempts the outage costs, it gives one error line, one recovery line and one
  // retried event. The text is compared exactly, including the space in "Can 't".
  EXPECT_EQ(LogTexts(run.err), (std::vector<std::string>{
                                   Replaced("ERROR - Can 't connect to remote http log server: {}; retrying", url),
                                   Replaced("INFO - Remote http log server {} takes events again", url),
                                   TallyLine(10, 1, 0),
                               }));
}

// A collector that answers slowly slows quarry down; nothing is dropped,
// and batches make up for the wait.
TEST_F(HttpOutput, ASlowCollectorGetsEveryEventInOrder) {
  for (const char* batch : {"1", "5"}) {
    SCOPED_TRACE(batch);
    HttpCollector collector([](size_t) { return Answer(200, milliseconds(100)); });
    RunResult run = RunQuarry({"-type", "http", "-http", collector.Url("/"), "-batch", batch, sample_});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(LogTexts(run.err), std::vector<std::string>{TallyLine(10, 0, 0)});
    const bool single = std::string(batch) == "1";
    // A batch of one is sent as the bare event without a newline, so it is compared with expected_
    // and not with Ndjson.
    const std::vector<std::string> want =
        single ? expected_ : std::vector<std::string>{Ndjson(expected_, 0, 5), Ndjson(expected_, 5, 5)};
    EXPECT_EQ(collector.Accepted(), want);
    // Requests go one after another, each waiting 100 ms for its answer: ten of them take at least
    // 1000 ms, two batches of five at least 200 ms.
    EXPECT_GE(run.elapsed, milliseconds(single ? 1000 : 200));
  }
}

// A collector that never answers, hangs up, or is not there: quarry retries
// for -retryFor, then gives up on it for the rest of the run instead of
// paying the wait again for every event.
TEST_F(HttpOutput, GivesUpOnACollectorThatDoesNotRecover) {
  enum class Collector { Silent, HangsUp, Absent };
  struct Case {
    const char* name;
    Collector collector;
  };
  const Case cases[] = {
      {"never answers", Collector::Silent},
      {"closes every connection", Collector::HangsUp},
      {"nothing listens", Collector::Absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpCollector> collector;
    // This address stays in use only for the Absent case; the other two replace it with their
    // collector's URL.
    std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/ingest";
    if (c.collector == Collector::Silent) {
      collector = std::make_unique<HttpCollector>([](size_t) {
        HttpAnswer a;
        a.never = true;
        return a;
      });
    } else if (c.collector == Collector::HangsUp) {
      collector = std::make_unique<HttpCollector>(200, true);
    }
    if (collector != nullptr) url = collector->Url("/ingest");
    // The silent collector would hold an attempt open, so -sendTimeout ends each one after 200 ms
    // and leaves room for several within the one second of -retryFor.
    RunResult run = RunQuarry(Args({"-type", "http", "-http", url, "-sendTimeout", "200ms", "-retryFor", "1s"},
                                   Args(QuickRetries(), {sample_})));

    EXPECT_EQ(run.status, 1);
    EXPECT_GE(run.elapsed, milliseconds(1000));
    // Paying the one second again for each of the ten events would take about ten seconds and
    // break this limit.
    EXPECT_LT(run.elapsed, milliseconds(5000));
    // Only the first event is retried; the other nine are lost without an attempt, so the tally
    // says 1 retried and 10 lost.
    EXPECT_EQ(LogTexts(run.err),
              (std::vector<std::string>{
                  Replaced("ERROR - Can 't connect to remote http log server: {}; retrying", url),
                  Replaced("ERROR - Giving up on remote http log server {} after retrying for 1s: the events not sent "
                           "are lost",
                           url),
                  TallyLine(0, 1, 10),
              }));
    if (collector != nullptr) {
      EXPECT_TRUE(collector->Accepted().empty());
      // Any other body would mean that quarry still tried later events after giving up.
      for (const HttpRequest& r : collector->Requests()) EXPECT_EQ(r.body, expected_[0]);
    }
  }
}

// A URL that can never work is not retried: the first line lacks "; retrying", the second names no
// retry time, and the tally counts no retried event.
TEST_F(HttpOutput, AnUnusableUrlGivesUpAtOnce) {
  RunResult run = RunQuarry({"-type", "http", "-http", "nope://collector/x", sample_});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(LogTexts(run.err), (std::vector<std::string>{
                                   "ERROR - Can 't connect to remote http log server: nope://collector/x",
                                   "ERROR - Giving up on remote http log server nope://collector/x: the events not "
                                   "sent are lost",
                                   TallyLine(0, 0, 10),
                               }));
}

}  // namespace
}  // namespace outtest
