// What one group of one correlation holds of its window: the matches it
// counts, kept as little as the count and the firing's line need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "detect/correlation/correlation_rule.h"

namespace detect::correlation_window {

// One event a firing names: its time, its source (an index into the
// engine's source texts) and its EventRecordID.
struct EventMark {
  int64_t time = 0;
  uint32_t source = 0;
  uint64_t recordID = 0;
};

// One match a correlation counts: a base rule's event, or a firing of a
// correlation it names, which brings that firing's events.
struct CountedMatch {
  int64_t time = 0;
  EventMark event;                                      // when nested is null
  std::shared_ptr<const std::vector<EventMark>> nested;  // a firing's events
};

// A firing's line names at most this many events: the latest of those
// that made it fire.
inline constexpr size_t kMaxEventsNamed = 100;

struct WindowResult {
  int64_t count = 0;
  int64_t first = 0;
  int64_t last = 0;
  std::vector<EventMark> events;  // in time order, each once, at most kMaxEventsNamed
};

// The latest `cap` items pushed, oldest first, in storage that grows only
// as far as it is used.
template <typename T>
class Ring {
 public:
  explicit Ring(size_t cap) : cap_(cap < 1 ? 1 : cap) {}
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const T& at(size_t i) const { return buf_[(head_ + i) % buf_.size()]; }
  const T& front() const { return at(0); }
  const T& back() const { return at(count_ - 1); }
  void push(T item);
  void pop_front() {
    head_ = (head_ + 1) % buf_.size();
    if (--count_ == 0) head_ = 0;
  }

 private:
  size_t cap_;
  std::vector<T> buf_;
  size_t head_ = 0;
  size_t count_ = 0;
};

class Window {
 public:
  // `sliding`: the window ends at each match and forgets what falls out of
  // it; otherwise it is fixed from its first match and counts all it gets.
  // `least`: for a sliding window, the count at which it fires.
  Window(CorrelationType type, size_t slots, bool sliding, int64_t least);

  // Forgets what lies before `lower` (sliding windows).
  void Evict(int64_t lower);
  // Counts a match of the correlation's rule `slot`; `valueKey` is its
  // value_count value. Matches before `lower` are outside the window.
  void Add(size_t slot, std::string_view valueKey, const CountedMatch& match, int64_t lower);
  int64_t Count(int64_t lower) const;
  void Result(int64_t lower, WindowResult* out) const;

 private:
  struct Chain {
    bool set = false;
    int64_t start = 0;
    std::vector<CountedMatch> matches;
  };
  struct Value {
    std::string key;
    CountedMatch match;  // its latest
  };
  void Gather(const CountedMatch& m, WindowResult* out) const;

  CorrelationType type_;
  bool sliding_;
  // event_count: the latest matches; a fixed window also counts them all.
  Ring<CountedMatch> recent_;
  int64_t total_ = 0;
  int64_t firstTime_ = 0;
  // value_count: each value's latest match, oldest first.
  std::list<Value> values_;
  std::unordered_map<std::string_view, std::list<Value>::iterator> valueIndex_;
  // temporal: each rule's latest match.
  std::vector<CountedMatch> latest_;
  std::vector<bool> seen_;
  // temporal_ordered: for each rule position, the latest-starting run of
  // matches of the rules up to it, in order.
  std::vector<Chain> chains_;
};

}  // namespace detect::correlation_window
