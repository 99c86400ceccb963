// Forwarding of events to a remote collector: every output tags the event
// with the user's tag under "tags", renders it as JSON and sends it.
//
// Request only queues the event: a thread of the output's own sends it,
// retries what the collector did not take, and keeps the events in order.
// When the queue is full Request waits, so a slow collector slows the run
// down instead of making it drop events or grow without bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "errors/error.h"
#include "evtx/map/sable.h"

namespace output {

// What became of the events handed to an output. Every event ends up sent or
// lost; retried counts those that needed more than one attempt, whatever
// became of them; resent those written again on a new connection after
// having been written in full on a broken one (they may arrive twice).
struct Tally {
  uint64_t sent = 0;
  uint64_t retried = 0;
  uint64_t lost = 0;
  uint64_t resent = 0;
  // Whether the collector confirms each event it takes (an HTTP answer, a
  // Kafka acknowledgement). Over TCP only the collector's machine
  // acknowledges bytes, not what its program read.
  bool collectorConfirms = true;
};

// The closing line of a run with an output. Over TCP it says what was
// written, and no more.
inline std::string TallyText(const Tally& t) {
  if (!t.collectorConfirms) {
    return "Forwarding done: " + std::to_string(t.sent) + " events written, " + std::to_string(t.resent) +
           " resent after a broken connection (may arrive twice)" +
           (t.lost > 0 ? ", " + std::to_string(t.lost) + " lost" : std::string()) +
           "; TCP does not confirm what the collector read";
  }
  return "Forwarding done: " + std::to_string(t.sent) + " events sent, " + std::to_string(t.retried) + " retried, " +
         std::to_string(t.lost) + " lost";
}

class Output {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Output() = default;
  // Prepares the output; what the text means depends on the output.
  virtual errors::Error Open(const std::string& text) = 0;
  // Queues one event for sending; the tag is added to it. Waits while the
  // queue is full.
  virtual void Request(evtx::SableMap& event) = 0;
  // How many of the events handed to Request, counted from the first, are
  // settled: each accepted by the collector, or refused by it for good (an
  // answer that sending again could not change). Never counts past an event
  // still on its way, or one given up on. May be called from any thread.
  virtual uint64_t Settled() const = 0;
  // Called once, from the output's own thread, when the output gives up on
  // its collector: from then on every event is lost at once. Set before the
  // first Request.
  virtual void OnGiveUp(std::function<void()> then) = 0;
  // Sends what is still queued, then stops: waits for the collector (with
  // the usual retries) until `deadline`, after which whatever is not
  // delivered is lost. Events requested afterwards are lost. Returns what
  // became of every event.
  virtual Tally Close(Clock::time_point deadline) = 0;
};

// Adds {"tags": tag} to the event.
void AttachTag(evtx::SableMap& event, const std::string& tag);

// Appends the event's JSON form with {"tags": tag} added: the event gets the
// tag (AttachTag), unless a chunk worker has already rendered it, whose text
// then gets the tag in its place among the sorted keys.
void AppendTaggedJSON(std::string& out, evtx::SableMap& event, const std::string& tag);

}  // namespace output
