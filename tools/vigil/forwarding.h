// The monitor tool forwarding the events it follows to a remote collector
// (-type and its options), and learning which of them the collector took,
// so that what is recorded as done never runs ahead of the collector.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "errors/error.h"
#include "evtx/map/sable.h"
#include "output/output.h"
#include "tools/common/forwarding_options.h"

namespace vigil {

// How long a shutdown waits for the collector to take what is still queued.
inline constexpr std::chrono::seconds kForwardingDrain{5};

class Forwarding {
 public:
  // Whether -type names an output ("" names none).
  static bool KnownType(const std::string& type);
  // The output the options ask for, opened; none without -type. `onGiveUp`
  // runs, on a thread of the output's own, when the output gives up on its
  // collector.
  static std::unique_ptr<Forwarding> Build(const tools::ForwardingOptions& options, std::function<void()> onGiveUp);

  explicit Forwarding(std::unique_ptr<output::Output> out) : out_(std::move(out)) {}
  Forwarding(const Forwarding&) = delete;
  Forwarding& operator=(const Forwarding&) = delete;

  // Queues the event (waiting while the output's queue is full).
  void Send(evtx::SableMap& event);

  // How many of the events sent, counted from the first, the collector has
  // settled (see output::Output::Settled). May be called from any thread.
  uint64_t Settled() const { return out_->Settled(); }

  // The record identifier of the last event sent such that it, and every
  // event sent before it, was accepted by the collector (or refused by it for
  // good, which sending again would not change); none while the first event
  // sent is not settled. May be called from any thread; moves forward only.
  std::optional<int64_t> LastAcceptedRecordID();

  // Waits at most `limit` for the collector to take what is queued, stops
  // the output and logs the closing line (events sent, retried, lost).
  // True when no event was lost. Only the first call does anything; later
  // ones return its result.
  bool Finish(std::chrono::nanoseconds limit);

 private:
  std::unique_ptr<output::Output> out_;
  std::mutex mu_;
  std::deque<int64_t> unsettled_;  // record identifiers of the events sent and not yet settled
  uint64_t settledTaken_ = 0;      // settled events taken off unsettled_
  std::optional<int64_t> lastAccepted_;
  std::optional<bool> finished_;   // Finish's result, once it ran
};

}  // namespace vigil
