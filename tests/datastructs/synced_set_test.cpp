/*
 * Checks a set of integers that threads can share: membership, union, intersection and the locks
 * it offers to callers. The first tests run on one thread and compare sorted contents. The last
 * two use threads, one holding the lock from outside while another thread adds, the other mixing
 * several writers with a reader.
 */
#include "datastructs/synced_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "blocking.h"

namespace {

using datastructs::NewSyncedSet;
using Set = datastructs::SyncedSet<int64_t>;

// Sorts the listed elements, so that the checks do not depend on the order in which List returns
// them.
std::vector<int64_t> Sorted(const Set& s) {
  auto v = s.List();
  std::sort(v.begin(), v.end());
  return v;
}

TEST(SyncedSetTest, ContainsNeedsEveryElement) {
  Set empty;
  EXPECT_TRUE(empty.Contains()) << "no elements are always contained";

  Set s;
  s.Add(1);
  EXPECT_TRUE(s.Contains());
  EXPECT_TRUE(s.Contains(1));
  EXPECT_FALSE(s.Contains(1, 2));
  s.Add(2, 3);
  EXPECT_TRUE(s.Contains(3, 1, 2));
}

TEST(SyncedSetTest, AddingTwiceKeepsOneElement) {
  Set s;
  s.Add(5);
  s.Add(5, 5);
  EXPECT_EQ(s.Len(), 1u);
  s.AddAll(std::vector<int64_t>{5, 6, 7});
  EXPECT_EQ(Sorted(s), (std::vector<int64_t>{5, 6, 7}));
}

TEST(SyncedSetTest, NewSyncedSetIsAnIndependentUnion) {
  Set a{1, 2};
  Set b{2, 3};
  Set u = NewSyncedSet(a, b);
  EXPECT_EQ(Sorted(u), (std::vector<int64_t>{1, 2, 3}));

  // Adds to the union and to one source after the union is made; neither change may show up in the
  // other.
  u.Add(4);
  a.Add(9);
  EXPECT_EQ(Sorted(a), (std::vector<int64_t>{1, 2, 9}));
  EXPECT_EQ(Sorted(b), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(Sorted(u), (std::vector<int64_t>{1, 2, 3, 4}));

  // With no arguments there is nothing to deduce the element type from, so it has to be named.
  EXPECT_EQ(NewSyncedSet<int64_t>().Len(), 0u);
  EXPECT_EQ(Sorted(NewSyncedSet(a)), Sorted(a));
}

TEST(SyncedSetTest, Intersect) {
  const Set a{1, 2, 3};
  struct Case {
    const char* name;
    Set other;
    std::vector<int64_t> result;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"equal", {1, 2, 3}, {1, 2, 3}},
      {"overlapping", {2, 3, 4}, {2, 3}},
      {"disjoint", {7}, {}},
  };
  // Intersects in both directions, since the result must not depend on which set is the receiver.
  for (const auto& c : cases) {
    EXPECT_EQ(Sorted(a.Intersect(c.other)), c.result) << c.name;
    EXPECT_EQ(Sorted(c.other.Intersect(a)), c.result) << c.name;
  }
  // The same set stands on both sides here, so the call must cope with locking one object for both
  // roles.
  EXPECT_EQ(Sorted(a.Intersect(a)), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(Sorted(a), (std::vector<int64_t>{1, 2, 3})) << "the receiver is unchanged";
}

TEST(SyncedSetTest, WriteLockHeldByCallerExcludesAdd) {
  Set s;
  std::atomic<bool> added{false};
  // Add takes the write lock itself, so it waits while the caller holds it. The unlock must come
  // before the join, or both threads would wait for each other.
  s.Lock();
  std::thread writer([&] {
    s.Add(1);
    added = true;
  });
  datastructs_test::PauseForOtherThreads();
  EXPECT_FALSE(added);
  s.Unlock();
  writer.join();
  EXPECT_TRUE(added);

  // Readers share the lock: two read locks are held at once.
  s.RLock();
  std::thread reader([&] {
    s.RLock();
    s.RUnlock();
  });
  // The main thread still holds its read lock here, so the join returns only if the second reader
  // got in beside it.
  reader.join();
  s.RUnlock();
  EXPECT_TRUE(s.Contains(1));
}

TEST(SyncedSetTest, SharedBetweenThreads) {
  Set s;
  constexpr int kWriters = 4, kPerWriter = 1000;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // Len is read before List: elements may be added between the two calls, so the later list
      // can be longer but not shorter.
      const size_t before = s.Len();
      EXPECT_LE(before, s.List().size()) << "the set never shrinks";
      (void)s.Contains(0, 1);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Half of each writer's elements overlap with the next writer's.
      for (int i = 0; i < kPerWriter; ++i) s.Add(static_cast<int64_t>(w * kPerWriter / 2 + i));
    });
  }
  for (auto& t : writers) t.join();
  // Set after the writers are joined, so the reader keeps running beside them the whole time.
  stop = true;
  reader.join();
  // Writer w adds 500w to 500w + 999, so four writers cover 0 to 2499: (4 + 1) * 1000 / 2 = 2500
  // distinct elements.
  EXPECT_EQ(s.Len(), size_t{(kWriters + 1) * kPerWriter / 2});
}

}  // namespace
