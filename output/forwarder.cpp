#include "output/forwarder.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "log/log.h"

namespace output {

namespace {

// Events waiting for the sending thread, besides the batch it sends: enough
// for the reader to run ahead while a request is on its way, little memory.
constexpr size_t kQueuedEvents = 512;
// Longest wait of a batch that does not fill.
constexpr auto kBatchWait = std::chrono::seconds(1);
// How often an idle sending thread asks the transport what was confirmed.
constexpr auto kRefreshEvery = std::chrono::milliseconds(200);

std::string Capitalized(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// The queue is sized for 512 events or two full batches, whichever is more: a batch limit of 400
// gives 800.
Forwarder::Forwarder(std::unique_ptr<Transport> transport, const Limits& limits, bool fillBatches)
    : transport_(std::move(transport)),
      limits_(limits),
      fillBatches_(fillBatches),
      queue_(std::max(kQueuedEvents, 2 * limits.batch)),
      backoff_(limits.retryMin, limits.retryMax) {
  thread_ = std::thread([this] { Run(); });
}

Forwarder::~Forwarder() { Close(Clock::now()); }

// Stored without the lock and called on the sending thread, so it has to be set before the first
// Push.
void Forwarder::OnGiveUp(std::function<void()> then) { onGiveUp_ = std::move(then); }

void Forwarder::Push(std::string framed) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (gaveUp_ || closed_) {
      ++tally_.lost;
      return;
    }
  }
  // Close may come between the check above and this call; an event the queue refuses is counted as
  // lost.
  if (!queue_.Send(std::move(framed))) Lose(1);
}

uint64_t Forwarder::Settled() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Events the transport cannot vouch for yet are held back: 10 settled with 3 unconfirmed gives
  // 7. The min keeps the unsigned difference from wrapping.
  return settled_ - std::min<uint64_t>(settled_, unconfirmed_);
}

Tally Forwarder::Close(Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  queue_.Close();
  bool finished;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (deadline == Clock::time_point::max()) {
      changed_.wait(lock, [&] { return done_; });
    } else {
      changed_.wait_until(lock, deadline, [&] { return done_; });
    }
    finished = done_;
    // Set under the lock, so a Pause about to wait cannot miss the notification that follows.
    if (!finished) aborted_ = true;
  }
  if (!finished) {
    changed_.notify_all();
    transport_->Abort();
  }
  // A second Close, such as the destructor's, finds done_ set and nothing to join, and returns the
  // same tally.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  return tally_;
}

void Forwarder::Run() {
  std::vector<std::string> batch;
  while (TakeBatch(batch)) {
    bool skip;
    {
      std::lock_guard<std::mutex> lock(mu_);
      skip = gaveUp_ || aborted();
    }
    // After giving up or an abort the queue is still drained, so that its events enter the tally.
    if (skip) {
      Lose(batch.size());
      continue;
    }
    Deliver(&batch);
  }
  // Everything was handed over: what the transport cannot vouch for yet has
  // to be confirmed, or sent again, before the run may end.
  bool confirm;
  {
    std::lock_guard<std::mutex> lock(mu_);
    confirm = !gaveUp_ && !aborted() && transport_->Unconfirmed() > 0;
  }
  if (confirm) Deliver(nullptr);

  std::lock_guard<std::mutex> lock(mu_);
  const size_t unconfirmed = transport_->Unconfirmed();
  unconfirmed_ = unconfirmed;
  // Unconfirmed events were counted as sent when the transport took them; now they move over: 100
  // sent with 3 unconfirmed ends as 97 sent, 3 lost.
  tally_.sent -= std::min<uint64_t>(tally_.sent, unconfirmed);
  tally_.lost += unconfirmed;
  done_ = true;
  changed_.notify_all();
}

bool Forwarder::TakeBatch(std::vector<std::string>& batch) {
  batch.clear();
  using Wait = datastructs::Chan<std::string>::Wait;
  for (;;) {
    bool unconfirmed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      unconfirmed = unconfirmed_ > 0;
    }
    // With nothing to confirm the thread can sleep until events come; otherwise it wakes regularly
    // to refresh the transport's count, which Settled depends on.
    if (!unconfirmed) {
      if (!queue_.RecvAll(batch, limits_.batch)) return false;
      break;
    }
    const Wait got = queue_.RecvAllUntil(batch, limits_.batch, Clock::now() + kRefreshEvery);
    if (got == Wait::kItems) break;
    if (got == Wait::kClosed) return false;
    transport_->Refresh();
    NoteTransport();
  }
  // The wait runs from the first events received, not from each arrival. A timeout or a closed
  // queue ends the filling, and the partial batch is still delivered.
  const auto flushAt = Clock::now() + kBatchWait;
  while (fillBatches_ && batch.size() < limits_.batch &&
         queue_.RecvAllUntil(batch, limits_.batch - batch.size(), flushAt) == Wait::kItems) {
  }
  return true;
}

// A null batch sends nothing: it asks the transport to confirm earlier events, under the same
// retry rules.
void Forwarder::Deliver(std::vector<std::string>* batch) {
  // The events of the batch still to send start at `first`.
  size_t first = 0;
  const auto remaining = [&] { return batch != nullptr ? batch->size() - first : 0; };
  const auto makeBody = [&] {
    if (batch == nullptr) return;
    if (batch->size() - first == 1) {
      body_ = (*batch)[first];
      return;
    }
    body_.clear();
    for (size_t i = first; i < batch->size(); ++i) body_ += (*batch)[i];
  };
  makeBody();
  int attempts = 0;
  std::optional<Clock::time_point> firstFailure;
  for (;;) {
    if (aborted()) {
      Lose(remaining());
      return;
    }
    const Clock::time_point started = Clock::now();
    const Attempt a = batch != nullptr ? transport_->Send(body_, remaining()) : transport_->Confirm();
    ++attempts;
    NoteTransport();
    const bool retried = attempts > 1;
    switch (a.result) {
      case Attempt::kDelivered:
        Count(remaining(), retried, true);
        if (outage_) Infof("{} takes events again", Capitalized(transport_->Name()));
        outage_ = false;
        backoff_.Reset();
        return;
      case Attempt::kRefused:
        Errorf("{}", a.why);
        Count(remaining(), retried, false);
        outage_ = false;
        backoff_.Reset();
        return;
      case Attempt::kGiveUp:
        Errorf("{}", a.why);
        GiveUp(remaining(), retried, false);
        return;
      case Attempt::kRetry:
        break;
    }
    // If 4 of 10 events were taken, those 4 count as sent and the body is rebuilt from the other
    // 6, so the retry does not repeat them.
    if (a.taken > 0 && batch != nullptr) {
      // The transport answers for these now; the rest goes again.
      const size_t taken = std::min(a.taken, remaining());
      Count(taken, retried, true);
      first += taken;
      makeBody();
    }
    if (aborted()) {
      Lose(remaining());
      return;
    }
    Debugf("{} (attempt {}{}{})", a.why, attempts, a.detail.empty() ? "" : ": ", a.detail);
    if (limits_.retryFor.count() <= 0) {
      // No retries: the events are lost, the next ones are tried afresh.
      Errorf("{}", a.why);
      Count(remaining(), false, false);
      return;
    }
    // Logged once per outage; later failures show only as debug lines until a delivery or refusal
    // clears the flag.
    if (!outage_) Errorf("{}; retrying", a.why);
    outage_ = true;
    // The retry time runs from the start of the first failed attempt, so the time that attempt
    // took counts too.
    if (!firstFailure) firstFailure = started;
    const Clock::time_point now = Clock::now();
    const Clock::time_point giveUpAt = *firstFailure + limits_.retryFor;
    if (now >= giveUpAt) {
      GiveUp(remaining(), retried, true);
      return;
    }
    // A pause the collector asked for is kept, within the retry time.
    const auto pause = std::max<std::chrono::nanoseconds>(backoff_.Next(), a.retryAfter);
    // Cutting the pause at the limit leaves room for one last attempt: with 10 seconds left, a 20
    // second pause becomes 10.
    if (!Pause(std::min(now + pause, giveUpAt))) {
      Lose(remaining());
      return;
    }
  }
}

// True when the time ran out, false when an abort cut the pause short.
bool Forwarder::Pause(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mu_);
  return !changed_.wait_until(lock, until, [&] { return aborted(); });
}

void Forwarder::Count(size_t events, bool retried, bool delivered) {
  std::lock_guard<std::mutex> lock(mu_);
  if (gaveUp_) {
    tally_.lost += events;
    return;
  }
  (delivered ? tally_.sent : tally_.lost) += events;
  if (retried) tally_.retried += events;
  settled_ += events;
}

// Leaves settled_ alone, as Lose does, so Settled does not cover these events.
void Forwarder::GiveUp(size_t events, bool retried, bool afterRetries) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tally_.lost += events;
    if (retried) tally_.retried += events;
    gaveUp_ = true;
  }
  if (afterRetries) {
    Errorf("Giving up on {} after retrying for {}: the events not sent are lost", transport_->Name(),
           FormatSpan(limits_.retryFor));
  } else {
    Errorf("Giving up on {}: the events not sent are lost", transport_->Name());
  }
  // Called with the lock released, so it may use Push or Settled; it must not call Close, which
  // waits for this very thread.
  if (onGiveUp_) onGiveUp_();
}

void Forwarder::Lose(size_t events) {
  std::lock_guard<std::mutex> lock(mu_);
  tally_.lost += events;
}

void Forwarder::NoteTransport() {
  size_t fresh = 0;
  transport_->TakeResent(&fresh);
  const size_t unconfirmed = transport_->Unconfirmed();
  std::lock_guard<std::mutex> lock(mu_);
  tally_.retried += fresh;
  tally_.resent += fresh;
  unconfirmed_ = unconfirmed;
}

}  // namespace output
