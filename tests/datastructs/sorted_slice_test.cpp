/*
 * Checks a list that keeps its elements in descending order and hands them out in ascending order,
 * either through a callback or through a channel filled by a worker. The helpers build a list from
 * plain numbers and drain a channel back into a vector, so most tests compare simple vectors. Tags
 * record the order of insertion, which makes the handling of equal values visible. The last tests
 * cover the tie between an iteration and its list, when the list is destroyed or moved while the
 * channel is still in use.
 */
#include "datastructs/sorted_slice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using datastructs::SortedSlice;

// A number with an insertion tag, so that equal numbers can be told apart.
struct Num {
  int value;
  int tag = 0;
  // Compares the value alone, so numbers with different tags count as equal in the ordering.
  bool Less(const Num& other) const { return value < other.value; }
};

// Each element's tag is its position in the argument list, counted from 0.
SortedSlice<Num> ListOf(std::initializer_list<int> values) {
  SortedSlice<Num> list;
  int tag = 0;
  for (int v : values) list.Insert(Num{v, tag++});
  return list;
}

std::vector<int> Values(const SortedSlice<Num>& list) {
  std::vector<int> out;
  for (const Num& n : list.Elements()) out.push_back(n.value);
  return out;
}

// Recv waits for items, so this returns only when the channel is closed and empty; an iteration
// that did not close its channel would hang the test.
template <class T>
std::vector<T> Drain(const datastructs::ChanPtr<T>& queue) {
  std::vector<T> out;
  while (auto item = queue->Recv()) out.push_back(*item);
  return out;
}

std::vector<int> DrainValues(const datastructs::ChanPtr<Num>& queue) {
  std::vector<int> out;
  for (const Num& n : Drain(queue)) out.push_back(n.value);
  return out;
}

TEST(SortedSliceTest, KeepsDescendingOrderAndIteratesAscending) {
  auto list = ListOf({5, 3, 9, 1});
  EXPECT_EQ(Values(list), (std::vector<int>{9, 5, 3, 1}));
  EXPECT_EQ(DrainValues(list.ReversedIter()), (std::vector<int>{1, 3, 5, 9}));

  std::vector<int> ascending;
  list.ForEachAscending([&](const Num& n) { ascending.push_back(n.value); });
  EXPECT_EQ(ascending, (std::vector<int>{1, 3, 5, 9}));
}

// Covers an insertion at the end (2), at the front (10), in the gaps between, and next to an equal
// value (3).
TEST(SortedSliceTest, InsertPlacesEachValue) {
  struct Case {
    int inserted;
    std::vector<int> after;
  };
  const Case cases[] = {
      {2, {9, 7, 5, 3, 2}}, {6, {9, 7, 6, 5, 3}}, {10, {10, 9, 7, 5, 3}},
      {8, {9, 8, 7, 5, 3}}, {4, {9, 7, 5, 4, 3}}, {3, {9, 7, 5, 3, 3}},
  };
  for (const auto& c : cases) {
    auto list = ListOf({9, 7, 5, 3});
    list.Insert(Num{c.inserted});
    EXPECT_EQ(Values(list), c.after) << "inserting " << c.inserted;
  }
}

// In {1, 4, 9, 4, 4, 2} the fours have tags 1, 3 and 4. They stand in the list in that order, and
// since iteration runs from the back they come out as 4, 3, 1.
TEST(SortedSliceTest, LaterEqualElementStandsBehindAndComesOutFirst) {
  for (const auto& values : {std::vector<int>{4, 4}, std::vector<int>{1, 4, 9, 4, 4, 2}}) {
    SortedSlice<Num> list;
    int tag = 0;
    for (int v : values) list.Insert(Num{v, tag++});

    std::vector<int> fours;
    for (const Num& n : list.Elements()) {
      if (n.value == 4) fours.push_back(n.tag);
    }
    EXPECT_TRUE(std::is_sorted(fours.begin(), fours.end())) << "earlier insertions stand first";

    std::vector<int> handedOut;
    for (const Num& n : Drain(list.ReversedIter())) {
      if (n.value == 4) handedOut.push_back(n.tag);
    }
    EXPECT_TRUE(std::is_sorted(handedOut.rbegin(), handedOut.rend())) << "later insertions come out first";
  }
}

TEST(SortedSliceTest, MatchesStableSortOnRandomInput) {
  std::mt19937 rng(12345);
  // With 51 possible values for 500 elements there must be many ties, which is what puts the tag
  // order to the test. The fixed seed keeps a failure repeatable.
  std::uniform_int_distribution<int> value(0, 50);
  // The 500 does not count as elements: Len is compared below with the number of insertions.
  SortedSlice<Num> list(500);
  std::vector<Num> reference;
  for (int i = 0; i < 500; ++i) {
    const Num n{value(rng), i};
    list.Insert(n);
    reference.push_back(n);
  }
  // Descending by value, ties in insertion order.
  std::stable_sort(reference.begin(), reference.end(), [](const Num& a, const Num& b) { return b.Less(a); });
  ASSERT_EQ(list.Len(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    ASSERT_EQ(list.Elements()[i].value, reference[i].value) << i;
    ASSERT_EQ(list.Elements()[i].tag, reference[i].tag) << i;
  }
}

TEST(SortedSliceTest, InsertSearchesInLogarithmicComparisons) {
  // Static because a local struct cannot use the ordinary local variables of the function around
  // it.
  static int comparisons = 0;
  struct Counted {
    int value;
    bool Less(const Counted& other) const {
      ++comparisons;
      return value < other.value;
    }
  };
  SortedSlice<Counted> list;
  // Inserts the even numbers from 2048 down to 2, which makes 1024 elements.
  for (int v = 2048; v > 0; v -= 2) list.Insert(Counted{v});  // each one appended
  // Discards the comparisons spent on building the list, so that just the next insertion is
  // counted.
  comparisons = 0;
  list.Insert(Counted{1001});
  EXPECT_LE(comparisons, 1 + 11) << "one check of the smallest, then a binary search of 1024";
  // The 500 even numbers from 2 to 1000 are smaller and stand behind 1001, so its index is 1024 -
  // 500 = 524.
  EXPECT_EQ(list.Elements()[1024 - 500].value, 1001);
}

// Positions count from the smallest element and both ends are included: in 9, 5, 3, 1 the range 1
// to 2 gives 3 and 5. A range that is reversed or reaches outside the list gives nothing at all;
// it is not cut to fit, so 0 to 4 on four elements is empty.
TEST(SortedSliceTest, ReversedIterRanges) {
  struct Case {
    int64_t first, last;
    std::vector<int> yields;
  };
  const Case cases[] = {
      {1, 2, {3, 5}}, {0, 3, {1, 3, 5, 9}}, {3, 3, {9}}, {0, 0, {1}},
      {2, 1, {}},     {-1, 2, {}},          {0, 4, {}},  {4, 4, {}},
  };
  auto list = ListOf({9, 5, 3, 1});
  for (const auto& c : cases) {
    EXPECT_EQ(DrainValues(list.ReversedIter(c.first, c.last)), c.yields) << c.first << ".." << c.last;
  }
  // With one argument the range runs from that position to the largest element.
  EXPECT_EQ(DrainValues(list.ReversedIter(2)), (std::vector<int>{5, 9}));
}

// The channel is already closed when it is returned, so a reader sees the end at once and does not
// wait.
TEST(SortedSliceTest, BadRangeAndEmptyListGiveClosedQueue) {
  SortedSlice<Num> empty;
  auto queue = empty.ReversedIter();
  EXPECT_TRUE(queue->closed()) << "closed before anything is asked of it";
  EXPECT_EQ(queue->Recv(), std::nullopt);

  auto list = ListOf({1, 2});
  EXPECT_TRUE(list.ReversedIter(1, 0)->closed());
}

TEST(SortedSliceTest, PointersAreOrderedByWhatTheyPointTo) {
  SortedSlice<std::shared_ptr<Num>> list;
  for (int v : {2, 8, 5}) list.Insert(std::make_shared<Num>(Num{v}));
  std::vector<int> out;
  for (const auto& p : Drain(list.ReversedIter())) out.push_back(p->value);
  EXPECT_EQ(out, (std::vector<int>{2, 5, 8}));
}

TEST(SortedSliceTest, AbandonedIterationEndsWithTheList) {
  // Declared outside the block, so that the channel outlives the list it came from.
  datastructs::ChanPtr<Num> queue;
  {
    auto list = ListOf({1, 2, 3, 4});
    queue = list.ReversedIter();
    EXPECT_EQ(queue->Recv()->value, 1);
    // The list goes away while its worker waits to hand over the next item.
  }
  // Destroying the list closes the channel, and the 2 that was next is not delivered. A reader
  // left behind sees the end instead of waiting forever.
  EXPECT_TRUE(queue->closed());
  EXPECT_EQ(queue->Recv(), std::nullopt);
}

// The iteration starts before the move and is read after it: the channel must still give all the
// elements, and the new list must hold them too.
TEST(SortedSliceTest, MovedListKeepsServingItsIteration) {
  auto list = ListOf({7, 3, 5});
  auto queue = list.ReversedIter();
  SortedSlice<Num> moved = std::move(list);
  EXPECT_EQ(DrainValues(queue), (std::vector<int>{3, 5, 7}));
  EXPECT_EQ(Values(moved), (std::vector<int>{7, 5, 3}));
}

}  // namespace
