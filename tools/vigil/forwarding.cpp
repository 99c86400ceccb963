/*
 * Sends events to a remote collector's output and reports how far the collector got. Record
 * identifiers are listed in sending order, and the output's count of settled events tells how many
 * to take off the front.
 */
#include "tools/vigil/forwarding.h"

#include "output/build.h"

namespace vigil {

bool Forwarding::KnownType(const std::string& type) { return output::KnownType(type); }

std::unique_ptr<Forwarding> Forwarding::Build(const tools::ForwardingOptions& o, std::function<void()> onGiveUp) {
  if (o.type.empty()) return nullptr;
  output::Destination d = o.ToDestination();
  d.onGiveUp = std::move(onGiveUp);
  std::unique_ptr<output::Output> out(output::NewOutput(d));
  if (out == nullptr) return nullptr;
  return std::make_unique<Forwarding>(std::move(out));
}

void Forwarding::Send(evtx::SableMap& event) {
  {
    // Listed before the request, so the event cannot settle while its identifier is still missing.
    std::lock_guard<std::mutex> lock(mu_);
    unsettled_.push_back(event.EventRecordID());
  }
  out_->Request(event);
}

std::optional<int64_t> Forwarding::LastAcceptedRecordID() {
  const uint64_t settled = out_->Settled();
  std::lock_guard<std::mutex> lock(mu_);
  // With 3 events settled and settledTaken_ at 1, two identifiers come off and the second becomes
  // the result.
  while (settledTaken_ < settled && !unsettled_.empty()) {
    lastAccepted_ = unsettled_.front();
    unsettled_.pop_front();
    ++settledTaken_;
  }
  return lastAccepted_;
}

bool Forwarding::Finish(std::chrono::nanoseconds limit) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return *finished_;
  }
  const output::Tally t = output::Finish(*out_, output::Output::Clock::now() + limit);
  std::lock_guard<std::mutex> lock(mu_);
  finished_ = t.lost == 0;
  return *finished_;
}

}  // namespace vigil
