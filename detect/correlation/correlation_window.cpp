/*
 * Keeps the matches of one group and answers how many of them count and which events to name. Add
 * stores a match in the structure that suits the window's type, and Count and Result read that
 * same structure. Event and value counts rely on Evict having dropped old matches beforehand,
 * since Count does not apply `lower` to them. The temporal types keep stale entries and compare
 * them with `lower` when they are read.
 */
#include "detect/correlation/correlation_window.h"

#include <algorithm>
#include <set>
#include <utility>

namespace detect::correlation_window {

template <typename T>
void Ring<T>::push(T item) {
  // A full ring overwrites its oldest item and moves head_ on. buf_ has exactly cap_ slots here,
  // because it grows only while count_ is below cap_.
  if (count_ == cap_) {
    buf_[head_] = std::move(item);
    head_ = (head_ + 1) % cap_;
    return;
  }
  // The storage must grow. Rotating first puts the oldest item at index 0, since appending to a
  // wrapped buffer would break the order: c d a b with head_ 2 becomes a b c d, and then e goes
  // last.
  if (count_ == buf_.size()) {
    std::rotate(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_), buf_.end());
    head_ = 0;
    buf_.push_back(std::move(item));
  } else {
    buf_[(head_ + count_) % buf_.size()] = std::move(item);
  }
  ++count_;
}

// push is defined here and not in the header, so a Ring of another type needs its own
// instantiation to link.
template class Ring<CountedMatch>;

Window::Window(CorrelationType type, size_t slots, bool sliding, int64_t least)
    : type_(type),
      sliding_(sliding),
      // A sliding count needs only its latest `least` matches: once they
      // all lie in the window it fires. A fixed window counts in total_
      // and keeps the matches its line names.
      recent_(type == CorrelationType::EventCount
                  ? (sliding ? static_cast<size_t>(std::max<int64_t>(least, 1)) : kMaxEventsNamed)
                  : 1) {
  if (type == CorrelationType::Temporal) {
    latest_.resize(slots);
    seen_.resize(slots);
  }
  if (type == CorrelationType::TemporalOrdered) chains_.resize(slots);
}

// Stops at the first entry that is not older than `lower`, so it relies on matches arriving in
// time order. A match exactly at `lower` stays.
void Window::Evict(int64_t lower) {
  if (type_ == CorrelationType::EventCount) {
    while (!recent_.empty() && recent_.front().time < lower) recent_.pop_front();
  } else if (type_ == CorrelationType::ValueCount) {
    while (!values_.empty() && values_.front().match.time < lower) {
      // The index key is a view into the list node's string, so it must go before the node does.
      valueIndex_.erase(values_.front().key);
      values_.pop_front();
    }
  }
  // The temporal types compare each rule's match with `lower` as they count.
}

void Window::Add(size_t slot, std::string_view valueKey, const CountedMatch& match, int64_t lower) {
  switch (type_) {
    case CorrelationType::EventCount:
      // Kept apart because the ring may later drop the first match.
      if (total_ == 0) firstTime_ = match.time;
      ++total_;
      recent_.push(match);
      return;
    case CorrelationType::ValueCount: {
      auto it = valueIndex_.find(valueKey);
      if (it != valueIndex_.end()) {
        it->second->match = match;
        // Moving the node to the end keeps the list ordered by latest match, and leaves the
        // iterator and the key view in the index valid.
        values_.splice(values_.end(), values_, it->second);
        return;
      }
      values_.push_back(Value{std::string(valueKey), match});
      auto last = std::prev(values_.end());
      // The view must point at the node's own string, not at the caller's `valueKey`, which may
      // not outlive the call.
      valueIndex_.emplace(last->key, last);
      return;
    }
    case CorrelationType::Temporal:
      latest_[slot] = match;
      seen_[slot] = true;
      return;
    case CorrelationType::TemporalOrdered: {
      Chain& chain = chains_[slot];
      if (slot == 0) {
        // The latest start leaves the most room for the rest.
        chain.set = true;
        chain.start = match.time;
        chain.matches.assign(1, match);
        return;
      }
      const Chain& before = chains_[slot - 1];
      // A run that began before the window cannot be extended. With A at 10 and B at 20, chain 1
      // starts at 10; a new A at 30 changes only chain 0, and chain 1 starts at 30 once another B
      // comes.
      if (!before.set || before.start < lower) return;
      // One event that matches two rules in a row is not one after the other.
      const CountedMatch& prior = before.matches.back();
      // Equal non-null pointers mean the same firing; two null ones mean base events, which are
      // then compared by source, record id and time.
      if (prior.nested == match.nested &&
          (match.nested != nullptr || (prior.event.source == match.event.source &&
                                       prior.event.recordID == match.event.recordID && prior.time == match.time))) {
        return;
      }
      chain.set = true;
      chain.start = before.start;
      // Copied, because the shorter run may be restarted or extended again on its own.
      chain.matches = before.matches;
      chain.matches.push_back(match);
      return;
    }
  }
}

int64_t Window::Count(int64_t lower) const {
  switch (type_) {
    // The sliding ring holds no more than `least` matches, so this count stops there even when
    // more have come.
    case CorrelationType::EventCount: return sliding_ ? static_cast<int64_t>(recent_.size()) : total_;
    case CorrelationType::ValueCount: return static_cast<int64_t>(values_.size());
    case CorrelationType::Temporal: {
      int64_t n = 0;
      for (size_t i = 0; i < latest_.size(); ++i) n += seen_[i] && latest_[i].time >= lower;
      return n;
    }
    case CorrelationType::TemporalOrdered:
      // Searches from the longest run down. The result is the run's length, and Result uses it
      // less one as the index of the chain.
      for (size_t i = chains_.size(); i > 0; --i) {
        if (chains_[i - 1].set && chains_[i - 1].start >= lower) return static_cast<int64_t>(i);
      }
      return 0;
  }
  return 0;
}

void Window::Gather(const CountedMatch& m, WindowResult* out) const {
  if (m.nested) {
    out->events.insert(out->events.end(), m.nested->begin(), m.nested->end());
  } else {
    out->events.push_back(m.event);
  }
}

void Window::Result(int64_t lower, WindowResult* out) const {
  out->count = Count(lower);
  out->events.clear();
  int64_t first = INT64_MAX;
  int64_t last = INT64_MIN;
  auto take = [&](const CountedMatch& m) {
    first = std::min(first, m.time);
    last = std::max(last, m.time);
    Gather(m, out);
  };
  switch (type_) {
    case CorrelationType::EventCount: {
      const size_t n = recent_.size();
      // Taken before the loop, which skips all but the latest kMaxEventsNamed: with 150 matches in
      // the ring it starts at index 50.
      if (n > 0) first = std::min(first, sliding_ ? recent_.front().time : firstTime_);
      for (size_t i = n > kMaxEventsNamed ? n - kMaxEventsNamed : 0; i < n; ++i) take(recent_.at(i));
      break;
    }
    case CorrelationType::ValueCount: {
      if (!values_.empty()) first = std::min(first, values_.front().match.time);
      size_t skip = values_.size() > kMaxEventsNamed ? values_.size() - kMaxEventsNamed : 0;
      for (const Value& v : values_) {
        if (skip > 0) {
          --skip;
          continue;
        }
        take(v.match);
      }
      break;
    }
    case CorrelationType::Temporal:
      for (size_t i = 0; i < latest_.size(); ++i) {
        if (seen_[i] && latest_[i].time >= lower) take(latest_[i]);
      }
      break;
    case CorrelationType::TemporalOrdered:
      if (out->count > 0) {
        for (const CountedMatch& m : chains_[static_cast<size_t>(out->count) - 1].matches) take(m);
      }
      break;
  }
  // Events in time order (ties in the order they came), each named once
  // (one event may match several of the rules), the latest kept.
  std::stable_sort(out->events.begin(), out->events.end(),
                   [](const EventMark& a, const EventMark& b) { return a.time < b.time; });
  // Events brought by a nested firing can be earlier than the firing's own time, so the span is
  // widened before repeats and surplus events are dropped.
  for (const EventMark& e : out->events) {
    first = std::min(first, e.time);
    last = std::max(last, e.time);
  }
  // From the latest back, so that the set stays small.
  std::vector<EventMark> unique;
  std::set<std::pair<uint32_t, uint64_t>> named;
  for (auto it = out->events.rbegin(); it != out->events.rend() && unique.size() < kMaxEventsNamed; ++it) {
    // An event is identified by source and record id together, as the same record id may occur in
    // two sources.
    if (named.emplace(it->source, it->recordID).second) unique.push_back(*it);
  }
  std::reverse(unique.begin(), unique.end());
  out->events = std::move(unique);
  out->first = first == INT64_MAX ? 0 : first;
  out->last = last == INT64_MIN ? 0 : last;
}

}  // namespace detect::correlation_window
