// A set guarded by its own reader-writer lock, so several threads may share
// it without further locking. The monitor keeps the record identifiers of
// the chunks it has seen and the event identifiers it leaves out in these.
//
// Every operation takes the lock itself. A caller that needs several
// operations to see one state can hold the lock through Lock/RLock, but must
// then not call the set's operations on the same thread (the lock is not
// recursive); a snapshot taken with List() is often simpler.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

namespace datastructs {

template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<T>>
class SyncedSet {
 public:
  SyncedSet() = default;
  SyncedSet(std::initializer_list<T> elems) : set_(elems) {}

  // Copies and moves take the source's lock; the new set has its own lock.
  SyncedSet(const SyncedSet& other) {
    std::shared_lock lock(other.mu_);
    set_ = other.set_;
  }
  SyncedSet(SyncedSet&& other) {
    std::unique_lock lock(other.mu_);
    set_ = std::move(other.set_);
  }
  SyncedSet& operator=(const SyncedSet& other) {
    if (this != &other) {
      std::unordered_set<T, Hash, Eq> copy;
      {
        std::shared_lock lock(other.mu_);
        copy = other.set_;
      }
      std::unique_lock lock(mu_);
      set_ = std::move(copy);
    }
    return *this;
  }
  SyncedSet& operator=(SyncedSet&& other) {
    if (this != &other) {
      std::unordered_set<T, Hash, Eq> taken;
      {
        std::unique_lock lock(other.mu_);
        taken = std::move(other.set_);
      }
      std::unique_lock lock(mu_);
      set_ = std::move(taken);
    }
    return *this;
  }

  // Inserts each element; present ones stay as they are. One write lock for all.
  template <class... E>
    requires(std::convertible_to<const E&, T> && ...)
  void Add(const E&... elems) {
    std::unique_lock lock(mu_);
    (set_.insert(static_cast<T>(elems)), ...);
  }

  // Inserts every element of a range under one write lock.
  template <class Range>
  void AddAll(const Range& elems) {
    std::unique_lock lock(mu_);
    for (const auto& e : elems) set_.insert(static_cast<T>(e));
  }

  // True when every given element is present; true for none.
  template <class... E>
    requires(std::convertible_to<const E&, T> && ...)
  bool Contains(const E&... elems) const {
    std::shared_lock lock(mu_);
    return (set_.contains(static_cast<T>(elems)) && ...);
  }

  // A new set of this set's elements that `other` contains. The two locks
  // are never held together: a.Intersect(b) running beside b.Intersect(a)
  // must not be able to wait on each other.
  SyncedSet Intersect(const SyncedSet& other) const {
    const std::vector<T> mine = List();
    SyncedSet result;
    std::shared_lock lock(other.mu_);
    for (const T& e : mine) {
      if (other.set_.contains(e)) result.set_.insert(e);
    }
    return result;
  }

  // All elements, in no particular order.
  std::vector<T> List() const {
    std::shared_lock lock(mu_);
    return std::vector<T>(set_.begin(), set_.end());
  }

  size_t Len() const {
    std::shared_lock lock(mu_);
    return set_.size();
  }

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void RLock() const { mu_.lock_shared(); }
  void RUnlock() const { mu_.unlock_shared(); }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_set<T, Hash, Eq> set_;
};

// The union of the given sets, each read under its own read lock in turn.
template <class T, class Hash, class Eq, class... More>
  requires(std::same_as<More, SyncedSet<T, Hash, Eq>> && ...)
SyncedSet<T, Hash, Eq> NewSyncedSet(const SyncedSet<T, Hash, Eq>& first, const More&... more) {
  SyncedSet<T, Hash, Eq> result;
  for (const SyncedSet<T, Hash, Eq>* set : {&first, &more...}) result.AddAll(set->List());
  return result;
}

// An empty set.
template <class T>
SyncedSet<T> NewSyncedSet() {
  return SyncedSet<T>();
}

}  // namespace datastructs
