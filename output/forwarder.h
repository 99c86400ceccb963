// The sending side shared by the JSON outputs: a bounded queue of rendered
// events and one thread that takes them in order, in batches of up to
// Limits::batch, and hands each batch to the transport until the collector
// takes it, refuses it, or the retry time runs out.
//
// Retries: a batch that failed is sent again after a pause (Backoff) for as
// long as Limits::retryFor allows, counted from its first failed attempt.
// When that runs out the forwarder gives up on its collector for the rest of
// the run: that batch and every later event are lost at once, so a dead
// collector costs one retry time, not one per event.
//
// Log lines: the first failure after a success is logged with the
// transport's error text and "; retrying", the recovery with one
// informational line, every attempt in between in debug mode only; an event
// refused for good with the transport's text; giving up with one line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datastructs/chan.h"
#include "output/backoff.h"
#include "output/limits.h"
#include "output/output.h"
#include "output/transport.h"

namespace output {

class Forwarder {
 public:
  using Clock = std::chrono::steady_clock;

  // With `fillBatches`, a batch that is not full waits up to a second for
  // more events; without, a batch is whatever was queued (up to the size).
  Forwarder(std::unique_ptr<Transport> transport, const Limits& limits, bool fillBatches);
  // Stops at once if Close was not called: what is queued is dropped.
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Queues one event, framed as the transport wants it; waits while the
  // queue is full. An event pushed after Close, or once the forwarder gave
  // up, is counted lost.
  void Push(std::string framed);
  // See Output::Settled, Output::OnGiveUp and Output::Close.
  uint64_t Settled() const;
  void OnGiveUp(std::function<void()> then);
  Tally Close(Clock::time_point deadline);

 private:
  void Run();
  // The next batch: waits for one event, then, when batches are filled, up
  // to a second for more; false once the queue is closed and empty.
  bool TakeBatch(std::vector<std::string>& batch);
  // Attempts until the batch is delivered, refused or given up; without a
  // batch, until the transport's unconfirmed events are confirmed.
  void Deliver(std::vector<std::string>* batch);
  // Sleeps until `until`; false when aborted meanwhile.
  bool Pause(Clock::time_point until);
  void Count(size_t events, bool retried, bool delivered);
  void GiveUp(size_t events, bool retried, bool afterRetries);
  void Lose(size_t events);
  void NoteTransport();
  bool aborted() const { return aborted_.load(std::memory_order_relaxed); }

  const std::unique_ptr<Transport> transport_;
  const Limits limits_;
  const bool fillBatches_;
  datastructs::Chan<std::string> queue_;
  Backoff backoff_;
  std::string body_;          // the batch being sent
  bool outage_ = false;       // a failure was logged and no success since
  std::function<void()> onGiveUp_;

  mutable std::mutex mu_;
  std::condition_variable changed_;  // done_, or aborted_ for a pause
  Tally tally_;               // sent counts events the transport took
  uint64_t settled_ = 0;      // events delivered or refused, in order, before any give-up
  size_t unconfirmed_ = 0;    // the transport's unconfirmed events (the last ones delivered)
  bool gaveUp_ = false;
  bool done_ = false;
  bool closed_ = false;
  std::atomic<bool> aborted_{false};
  std::thread thread_;
};

}  // namespace output
