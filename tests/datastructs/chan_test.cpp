/*
 * Checks a bounded channel shared by threads: order, waiting when it is full or empty, hand-over
 * at capacity 0, closing, and sending or receiving whole runs. A blocked thread is shown by a flag
 * or counter that it sets after the call returns: the test pauses, sees it unchanged, then
 * releases the thread with a receive or a close. Threads are joined before their results are
 * relied on, so a wake-up that fails to come shows as a hang rather than a failed check.
 */
#include "datastructs/chan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "blocking.h"

namespace {

using datastructs::MakeChan;
using datastructs_test::PauseForOtherThreads;

TEST(ChanTest, FirstInFirstOutWithinCapacity) {
  auto ch = MakeChan<int>(3);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(ch->Send(i));  // room for three: no wait
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ch->Recv(), i);

  // Starts as true, so the check below proves that TryRecv wrote false and did not merely leave it
  // alone.
  bool closed = true;
  EXPECT_EQ(ch->TryRecv(&closed), std::nullopt);
  EXPECT_FALSE(closed) << "empty is not closed";
}

TEST(ChanTest, FullQueueMakesSenderWait) {
  auto ch = MakeChan<int>(2);
  ASSERT_TRUE(ch->Send(1));
  ASSERT_TRUE(ch->Send(2));
  std::atomic<bool> thirdSent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch->Send(3));
    // Set after Send returns, so it stays false for as long as the send waits.
    thirdSent = true;
  });
  PauseForOtherThreads();
  EXPECT_FALSE(thirdSent) << "a send beyond the capacity must wait";
  // Taking the 1 frees a slot, which lets the waiting send finish; without it the join would hang.
  EXPECT_EQ(ch->Recv(), 1);
  sender.join();
  EXPECT_TRUE(thirdSent);
  EXPECT_EQ(ch->Recv(), 2);
  EXPECT_EQ(ch->Recv(), 3);
}

TEST(ChanTest, ZeroCapacitySendWaitsForReceiver) {
  auto ch = MakeChan<int>(0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch->Send(7));
    sent = true;
    // This second send needs a receiver of its own, which is why the test must receive twice
    // before it can join.
    EXPECT_TRUE(ch->Send(8));
  });
  PauseForOtherThreads();
  EXPECT_FALSE(sent) << "a hand-over completes only when the receiver takes the item";
  EXPECT_EQ(ch->Recv(), 7);
  EXPECT_EQ(ch->Recv(), 8);
  sender.join();
  EXPECT_TRUE(sent);
}

// Close stops new sends at once but leaves queued items to be received. TryRecv therefore reports
// closed as false while it still hands out the 1, and true once the channel is both closed and
// empty.
TEST(ChanTest, QueuedItemsOutliveClose) {
  auto ch = MakeChan<int>(4);
  ASSERT_TRUE(ch->Send(1));
  ASSERT_TRUE(ch->Send(2));
  ch->Close();
  EXPECT_FALSE(ch->Send(3)) << "sends after close fail";
  EXPECT_TRUE(ch->closed());

  bool closed = true;
  EXPECT_EQ(ch->TryRecv(&closed), 1);
  EXPECT_FALSE(closed);
  EXPECT_EQ(ch->Recv(), 2);
  EXPECT_EQ(ch->Recv(), std::nullopt);
  EXPECT_EQ(ch->TryRecv(&closed), std::nullopt);
  EXPECT_TRUE(closed);
}

// Closing must release all waiting threads, not just one: three receivers on an empty channel, and
// a producer on one that nobody reads.
TEST(ChanTest, CloseWakesEveryBlockedSide) {
  for (const size_t capacity : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));

    auto empty = MakeChan<int>(capacity);
    std::vector<std::thread> receivers;
    std::atomic<int> woke{0};
    for (int i = 0; i < 3; ++i) {
      receivers.emplace_back([&] {
        EXPECT_EQ(empty->Recv(), std::nullopt);
        ++woke;
      });
    }

    // A producer stuck on a queue that nobody reads: capacity 1 full, or a
    // capacity-0 hand-over with no receiver.
    auto abandoned = MakeChan<int>(capacity);
    // Fills the single slot, so that the producer's send below has to wait as it does at capacity
    // 0.
    if (capacity > 0) {
      ASSERT_TRUE(abandoned->Send(0));
    }
    // Starts as true, so the later check shows that Send itself returned false.
    std::atomic<bool> sendResult{true};
    std::thread producer([&] { sendResult = abandoned->Send(1); });

    PauseForOtherThreads();
    EXPECT_EQ(woke, 0);
    empty->Close();
    abandoned->Close();  // the consumer gives up
    for (auto& t : receivers) t.join();
    producer.join();
    EXPECT_EQ(woke, 3);
    EXPECT_FALSE(sendResult) << "the item was never handed over";

    // Only what was queued before the close comes out.
    if (capacity > 0) {
      EXPECT_EQ(abandoned->Recv(), 0);
    }
    EXPECT_EQ(abandoned->Recv(), std::nullopt);
  }
}

TEST(ChanTest, EveryItemDeliveredOnceAcrossThreads) {
  for (const size_t capacity : {size_t{0}, size_t{5}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    constexpr int kProducers = 3, kConsumers = 3, kPerProducer = 2000;
    auto ch = MakeChan<int>(capacity);

    // Each consumer appends to its own vector, so no lock is needed, and the vectors are read
    // after the joins.
    std::vector<std::vector<int>> got(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.emplace_back([&, c] {
        while (auto v = ch->Recv()) got[c].push_back(*v);
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        // Gives each item a unique number from which its producer can be read back: 4001 / 2000 is
        // producer 2, item 1.
        for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE(ch->Send(p * kPerProducer + i));
      });
    }
    // The order matters: closing before the producers are done would make their sends fail, and
    // the consumers' loops end only once the channel is closed and drained.
    for (auto& t : producers) t.join();
    ch->Close();
    for (auto& t : consumers) t.join();

    std::vector<int> all;
    for (const auto& g : got) {
      // One producer's items keep their order for every consumer.
      for (int p = 0; p < kProducers; ++p) {
        std::vector<int> mine;
        for (int v : g) {
          if (v / kPerProducer == p) mine.push_back(v);
        }
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
      }
      all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t{kProducers * kPerProducer});
    // The sorted items must be exactly 0 to 5999, which rules out both lost and repeated ones.
    for (int i = 0; i < kProducers * kPerProducer; ++i) ASSERT_EQ(all[i], i);
  }
}

TEST(ChanTest, RunsKeepOrderWaitForRoomAndStopAtClose) {
  // A run larger than the room: the sender waits for the receiver, which
  // takes what is queued at once (at most `max`), all in order.
  auto ch = MakeChan<int>(4);
  std::vector<int> received;
  std::thread receiver([&] {
    std::vector<int> run;
    // RecvAll returns false once the channel is closed and empty, which ends this thread.
    while (ch->RecvAll(run, 3)) {
      EXPECT_LE(run.size(), 3u);
      received.insert(received.end(), run.begin(), run.end());
      run.clear();
    }
  });
  for (int part = 0; part < 50; ++part) {
    std::vector<int> items;
    for (int i = 0; i < 10; ++i) items.push_back(part * 10 + i);
    ASSERT_TRUE(ch->SendAll(items));
    // A successful SendAll leaves the vector empty, so a caller that needs the items later must
    // keep a copy.
    EXPECT_TRUE(items.empty());
  }
  ch->Close();
  receiver.join();
  ASSERT_EQ(received.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(received[i], i);

  // Closed while a run waits for room: the rest is dropped, the send fails.
  auto full = MakeChan<int>(2);
  // Four items for a room of two: 1 and 2 are queued, then the send waits for a receiver that does
  // not come, until the close makes it fail.
  std::vector<int> items = {1, 2, 3, 4};
  std::thread closer([&] {
    PauseForOtherThreads();
    full->Close();
  });
  EXPECT_FALSE(full->SendAll(items));
  closer.join();
  std::vector<int> left;
  // Items queued before the close are still delivered; the last call returns false and leaves the
  // vector as it was.
  while (full->RecvAll(left)) {
  }
  EXPECT_EQ(left, (std::vector<int>{1, 2}));
}

}  // namespace
