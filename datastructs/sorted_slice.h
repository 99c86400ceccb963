// A list kept in order while elements are inserted one by one, handed out
// from the smallest to the largest. The event log library orders a file's
// chunks by their first record number with it.
//
// Elements are stored in descending order: the largest first, the smallest
// last. Among equal elements (neither Less than the other) a later insertion
// stands behind the earlier ones, so the ascending walk yields equal
// elements in the reverse of their insertion order.
//
// One thread at a time: the list has no lock, and it must not change while
// a ReversedIter worker runs.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "datastructs/chan.h"

namespace datastructs {

// An element type that orders itself: a.Less(b) when a is smaller than b.
template <class T>
concept Sortable = requires(const T& a, const T& b) {
  { a.Less(b) } -> std::convertible_to<bool>;
};

// A pointer (raw or smart) to a Sortable element, compared by what it points to.
template <class P>
concept SortableRef = !Sortable<P> && requires(const P& a, const P& b) {
  { (*a).Less(*b) } -> std::convertible_to<bool>;
};

template <class T>
  requires Sortable<T> || SortableRef<T>
class SortedSlice {
 public:
  SortedSlice() = default;
  explicit SortedSlice(size_t expected) { elements_.reserve(expected); }
  ~SortedSlice() { stopWorkers(); }

  SortedSlice(const SortedSlice&) = delete;
  SortedSlice& operator=(const SortedSlice&) = delete;
  // Workers read the element storage, which a move hands over intact.
  SortedSlice(SortedSlice&& other) noexcept
      : elements_(std::move(other.elements_)), workers_(std::move(other.workers_)) {}
  SortedSlice& operator=(SortedSlice&& other) noexcept {
    if (this != &other) {
      stopWorkers();
      elements_ = std::move(other.elements_);
      workers_ = std::move(other.workers_);
    }
    return *this;
  }

  void Reserve(size_t expected) { elements_.reserve(expected); }

  void Insert(T e) {
    // Appending covers the empty list and every e not above the smallest.
    if (elements_.empty() || !less(elements_.back(), e)) {
      elements_.push_back(std::move(e));
      return;
    }
    if (elements_.size() == 1) {
      elements_.insert(elements_.begin(), std::move(e));
      return;
    }
    const size_t at = searchLessThan(e, 0, elements_.size() - 1);
    elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
  }

  size_t Len() const { return elements_.size(); }
  bool Empty() const { return elements_.empty(); }

  // The elements, largest first.
  const std::vector<T>& Elements() const { return elements_; }

  // Calls f on every element from the smallest to the largest, on the
  // calling thread.
  template <class F>
  void ForEachAscending(F&& f) const {
    for (size_t k = elements_.size(); k-- > 0;) f(elements_[k]);
  }

  // Hands out copies of the elements at ascending positions first..last
  // (position 0 is the smallest) from a worker thread, one at a time on a
  // queue with no room, each hand-over waiting for the receiver; the queue
  // is closed after the last one. A range that does not fit the list gives a
  // queue that is already closed. Destroying the list closes the queues of
  // its workers and waits for them.
  ChanPtr<T> ReversedIter()
    requires std::copy_constructible<T>
  {
    return ReversedIter(0, static_cast<int64_t>(elements_.size()) - 1);
  }
  ChanPtr<T> ReversedIter(int64_t first)
    requires std::copy_constructible<T>
  {
    return ReversedIter(first, static_cast<int64_t>(elements_.size()) - 1);
  }
  ChanPtr<T> ReversedIter(int64_t first, int64_t last)
    requires std::copy_constructible<T>
  {
    auto queue = MakeChan<T>(0);
    const int64_t length = static_cast<int64_t>(elements_.size());
    if (first < 0 || first >= length || last >= length || last < first) {
      queue->Close();
      return queue;
    }
    reapFinishedWorkers();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const T* data = elements_.data();
    std::thread worker([queue, done, data, from = length - 1 - first, to = length - 1 - last] {
      for (int64_t k = from; k >= to; --k) {
        if (!queue->Send(data[k])) break;
      }
      queue->Close();
      done->store(true, std::memory_order_release);
    });
    workers_.push_back(Worker{queue, std::move(worker), std::move(done)});
    return queue;
  }

 private:
  struct Worker {
    ChanPtr<T> queue;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  static bool less(const T& a, const T& b) {
    if constexpr (Sortable<T>) {
      return a.Less(b);
    } else {
      return (*a).Less(*b);
    }
  }

  // First index in i..j whose element is smaller than e, given that element
  // j is. Compares through Less(element, e) only, about log2(j - i) times,
  // always narrowing to a range of two.
  size_t searchLessThan(const T& e, size_t i, size_t j) const {
    while (j - i != 1) {
      const size_t pivot = i + (j + 1 - i) / 2;
      if (less(elements_[pivot], e)) {
        j = pivot;
      } else {
        i = pivot;
      }
    }
    return less(elements_[i], e) ? i : j;
  }

  void reapFinishedWorkers() {
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done->load(std::memory_order_acquire)) return false;
      w.thread.join();
      return true;
    });
  }

  void stopWorkers() {
    for (Worker& w : workers_) {
      w.queue->Close();
      w.thread.join();
    }
    workers_.clear();
  }

  std::vector<T> elements_;
  std::vector<Worker> workers_;
};

}  // namespace datastructs
