// forward_speed [FILE] [RUNS]: events per second that quarry forwards from
// FILE to each kind of collector on loopback (HTTP one event per request
// and in batches, also to a collector that takes 5 ms per request (one
// event a request only on files of up to 10000 events); TCP;
// Kafka's mock broker), best of RUNS runs, beside the rate of a plain dump.
// A benchmark, not a test: it prints figures and checks only that every
// event arrived.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/output/child_process.h"
#include "tests/output/collectors.h"
#include "tests/output/kafka_cluster.h"
#include "tests/output/quarry_runs.h"

using namespace outtest;

namespace {

struct Case {
  std::string name;
  // Starts a collector and returns quarry's arguments for it, and a check of
  // what arrived (the number of events the collector holds).
  std::function<std::vector<std::string>(std::shared_ptr<void>* keep, std::function<size_t()>* arrived)> setUp;
};

std::vector<std::string> Http(HttpScript script, const std::string& batch, std::shared_ptr<void>* keep,
                              std::function<size_t()>* arrived) {
  auto collector = std::make_shared<HttpCollector>(std::move(script));
  *keep = collector;
  *arrived = [collector, batch] {
    size_t n = 0;
    for (const std::string& body : collector->Accepted()) {
      if (batch == "1") {
        ++n;
      } else {
        for (char c : body) n += c == '\n';
      }
    }
    return n;
  };
  return {"-type", "http", "-http", collector->Url("/ingest"), "-batch", batch};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : SamplePath("security.evtx");
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (file.empty()) {
    std::printf("no input file (the sample folder is absent?)\n");
    return 0;
  }
  const size_t events = PrintedEvents(file).size();
  std::printf("%s: %zu events, best of %d runs\n", file.c_str(), events, runs);

  const auto answer = [](int ms) { return [ms](size_t) { return Answer(200, milliseconds(ms)); }; };
  std::vector<Case> cases = {
      {"dump to /dev/null", [](std::shared_ptr<void>*, std::function<size_t()>*) { return std::vector<std::string>{}; }},
      {"http, 1 event a request",
       [&](std::shared_ptr<void>* k, std::function<size_t()>* a) { return Http(answer(0), "1", k, a); }},
      {"http, batches of 100",
       [&](std::shared_ptr<void>* k, std::function<size_t()>* a) { return Http(answer(0), "100", k, a); }},
      {"http 5 ms a request, 1 event a request",
       [&](std::shared_ptr<void>* k, std::function<size_t()>* a) { return Http(answer(5), "1", k, a); }},
      {"http 5 ms a request, batches of 100",
       [&](std::shared_ptr<void>* k, std::function<size_t()>* a) { return Http(answer(5), "100", k, a); }},
      {"tcp",
       [](std::shared_ptr<void>* keep, std::function<size_t()>* arrived) {
         auto collector = std::make_shared<TcpCollector>(0, false);
         *keep = collector;
         *arrived = [collector] {
           collector->WaitClosed(milliseconds(10000));
           return collector->Lines().size();
         };
         return std::vector<std::string>{"-type", "tcp", "-tcp", collector->Address()};
       }},
      {"kafka (mock broker)",
       [](std::shared_ptr<void>* keep, std::function<size_t()>*) {
         auto kafka = std::make_shared<MockKafka>("evtx-events", 3);
         *keep = kafka;
         return std::vector<std::string>{"-type", "kafka", "-brURL", kafka->bootstrap(), "-topic", "evtx-events"};
       }},
  };
  for (const Case& c : cases) {
    // At 5 ms a request, one event a request: one run, on small files only.
    const bool slow = c.name.find("5 ms") != std::string::npos && c.name.find("1 event") != std::string::npos;
    if (slow && events > 10000) {
      std::printf("%-42s %10s (skipped: %zu events at 5 ms each)\n", c.name.c_str(), "-", events);
      continue;
    }
    double best = 0;
    bool complete = true;
    const int n = slow ? 1 : runs;
    for (int i = 0; i < n; ++i) {
      std::shared_ptr<void> keep;
      std::function<size_t()> arrived;
      std::vector<std::string> args = c.setUp(&keep, &arrived);
      args.push_back(file);
      RunResult run = RunQuarry(args, milliseconds(600000));
      const double seconds = static_cast<double>(run.elapsed.count()) / 1000.0;
      const double rate = seconds > 0 ? static_cast<double>(events) / seconds : 0;
      if (rate > best) best = rate;
      if (run.status != 0 || (arrived && arrived() != events)) complete = false;
      if (args.size() > 1 && run.err.find(TallyLine(events, 0, 0)) == std::string::npos &&
          run.err.find(TcpTallyLine(events, 0)) == std::string::npos) {
        complete = false;
      }
    }
    std::printf("%-42s %10.0f events/s%s\n", c.name.c_str(), best, complete ? "" : "  (NOT every event arrived)");
  }
  return 0;
}
