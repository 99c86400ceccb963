// JSON over HTTP: each event POSTed to the collector's URL, alone as a JSON
// document, or with Limits::batch above 1 in batches of newline-delimited
// JSON. Requests go one after the other from the output's own thread, so
// the collector gets the events in order; failed requests are retried (see
// Forwarder).
#pragma once

#include <memory>
#include <string>

#include "output/forwarder.h"
#include "output/limits.h"
#include "output/output.h"

namespace output {

class HttpJSON : public Output {
 public:
  HttpJSON(std::string url, std::string tag, const Limits& limits = Limits());
  ~HttpJSON() override;
  HttpJSON(const HttpJSON&) = delete;
  HttpJSON& operator=(const HttpJSON&) = delete;

  // Creates the HTTP client and its sending thread; the text is not used
  // (the URL was given at construction). Never fails: a URL that cannot be
  // used shows at the first event.
  errors::Error Open(const std::string& text) override;
  // Tags the event and queues its JSON.
  //
  // An answer 2xx delivers the request's events. No answer (no connection,
  // the time limit passed) and the answers 408, 429 and 5xx are retried,
  // after at least the pause a Retry-After header asks for. Any other
  // answer refuses the events for good: they are logged and lost.
  void Request(evtx::SableMap& event) override;
  uint64_t Settled() const override;
  void OnGiveUp(std::function<void()> then) override;
  Tally Close(Clock::time_point deadline) override;

 private:
  std::string url_;
  std::string tag_;
  Limits limits_;
  std::function<void()> onGiveUp_;
  std::unique_ptr<Forwarder> forwarder_;
  std::string body_;  // reused for every event
};

}  // namespace output
