// A bounded first-in first-out queue between threads that its producer
// closes after the last item. A capacity of 0 makes every hand-over wait
// until a receiver has taken the item.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace datastructs {

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Waits for room (or, with capacity 0, for a receiver to take the item).
  // Returns false, dropping the item, when the queue is closed; with
  // capacity 0 also when it is closed before a receiver took the item, so
  // a hand-over that did not happen is never reported as done.
  bool Send(T item) {
    std::unique_lock<std::mutex> lock(mu_);
    const size_t room = capacity_ == 0 ? 1 : capacity_;
    not_full_.wait(lock, [&] { return closed_ || items_.size() < room; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    const uint64_t ticket = ++sent_;
    if (capacity_ != 0) {
      // The receiver woken does not have to wait for this lock.
      lock.unlock();
      not_empty_.notify_one();
      return true;
    }
    not_empty_.notify_one();
    taken_cv_.wait(lock, [&] { return closed_ || taken_ >= ticket; });
    if (taken_ < ticket) {
      // Closed while waiting: with no room, the one queued item is ours.
      items_.pop_front();
      return false;
    }
    return true;
  }

  // Sends the items in order, each as Send would (waiting for room), but
  // taking the lock and waking a receiver once per run of items that fit.
  // Returns false when the queue is closed first; the items not queued are
  // dropped. `items` is left empty. Not for a queue of capacity 0.
  bool SendAll(std::vector<T>& items) {
    size_t next = 0;
    bool open = true;
    while (next < items.size() && open) {
      std::unique_lock<std::mutex> lock(mu_);
      not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) {
        open = false;
        break;
      }
      const size_t first = next;
      while (next < items.size() && items_.size() < capacity_) items_.push_back(std::move(items[next++]));
      sent_ += next - first;
      lock.unlock();
      not_empty_.notify_all();
    }
    items.clear();
    return open;
  }

  // Waits for an item, then takes every queued item (at most `max`) in
  // order, appended to `out`, at one lock. False once the queue is closed
  // and drained.
  bool RecvAll(std::vector<T>& out, size_t max = SIZE_MAX) {
    std::unique_lock<std::mutex> lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    TakeQueued(lock, out, max);
    return true;
  }

  // What a receive with a time limit found.
  enum class Wait { kItems, kTimedOut, kClosed };

  // RecvAll with a time limit: waits until an item is queued or `deadline`
  // passes, then takes every queued item (at most `max`), appended to `out`.
  template <class Clock, class Duration>
  Wait RecvAllUntil(std::vector<T>& out, size_t max, std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!not_empty_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); })) return Wait::kTimedOut;
    if (items_.empty()) return Wait::kClosed;
    TakeQueued(lock, out, max);
    return Wait::kItems;
  }

  // Waits for an item; nothing once the queue is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    ++taken_;
    const bool rendezvous = capacity_ == 0;
    lock.unlock();
    not_full_.notify_one();
    if (rendezvous) taken_cv_.notify_all();
    return item;
  }

  // Takes an item without waiting. Sets *closed when the queue is closed and
  // drained.
  std::optional<T> TryRecv(bool* closed) {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) {
      if (closed) *closed = closed_;
      return std::nullopt;
    }
    T item = std::move(items_.front());
    items_.pop_front();
    ++taken_;
    not_full_.notify_one();
    if (capacity_ == 0) taken_cv_.notify_all();
    if (closed) *closed = false;
    return item;
  }

  // Producer: no more items. Consumer: abandons the queue, so a blocked
  // producer wakes and its later sends fail. Items already queued can still
  // be received (with capacity 0, an item whose sender was still waiting is
  // withdrawn by that sender, whose Send returns false).
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
    taken_cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  size_t capacity() const { return capacity_; }

 private:
  // Moves the queued items (at most `max`) to `out` under `lock`, then
  // releases it and wakes the senders waiting for room or for a taker.
  void TakeQueued(std::unique_lock<std::mutex>& lock, std::vector<T>& out, size_t max) {
    size_t n = 0;
    while (n < max && !items_.empty()) {
      out.push_back(std::move(items_.front()));
      items_.pop_front();
      ++n;
    }
    taken_ += n;
    const bool rendezvous = capacity_ == 0;
    lock.unlock();
    not_full_.notify_all();
    if (rendezvous) taken_cv_.notify_all();
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_, not_full_, taken_cv_;
  std::deque<T> items_;
  bool closed_ = false;
  uint64_t sent_ = 0, taken_ = 0;
};

template <class T>
using ChanPtr = std::shared_ptr<Chan<T>>;

template <class T>
ChanPtr<T> MakeChan(size_t capacity) {
  return std::make_shared<Chan<T>>(capacity);
}

}  // namespace datastructs
