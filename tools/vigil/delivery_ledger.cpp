/*
 * Queues checkpoints until the collector has settled their events, then saves the newest settled
 * one; without a collector, Delivered saves at once.
 */
#include "tools/vigil/delivery_ledger.h"

#include <optional>

#include "tools/vigil/forwarding.h"

namespace vigil {

void DeliveryLedger::Delivered(std::vector<Checkpoint> marks, int64_t outputLength) {
  if (marks.empty()) return;
  if (forwarding_ == nullptr) {
    bookmark_.Advance(marks.back().reached, outputLength);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (Checkpoint& mark : marks) pending_.push_back(Pending{std::move(mark), outputLength});
  }
  // Settle locks mu_ itself, so the block above must have released it.
  Settle();
}

void DeliveryLedger::Settle() {
  if (forwarding_ == nullptr) return;
  const uint64_t settled = forwarding_->Settled();
  // Held while saving too, so that two callers never save out of order.
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<Pending> last;
  // With sent at 10, 20 and 30 and 25 settled, the first two leave and only the second is saved.
  while (!pending_.empty() && pending_.front().mark.sent <= settled) {
    last = std::move(pending_.front());
    pending_.pop_front();
  }
  if (last) bookmark_.Advance(last->mark.reached, last->outputLength);
}

}  // namespace vigil
