/*
 * Checks which processors a thread may run on, by reading its affinity mask back from the system
 * before, during and after the life of the object under test. The objects act through scope:
 * confinement ends, and a started thread is joined, when the inner block closes, so the final
 * checks must stand after it.
 */
#include "evtx/core/processors.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace evtx {
namespace {

cpu_set_t ThreadSet() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(set), &set), 0);
  return set;
}

TEST(StayOnThisProcessor, KeepsTheThreadAndItsNewThreadsOnOneProcessorThenRestores) {
  const cpu_set_t before = ThreadSet();
  const int count = CPU_COUNT(&before);
  {
    StayOnThisProcessor stay;
    const cpu_set_t now = ThreadSet();
    if (count < 2) {
      // Nothing to choose between: the thread is left as it was.
      EXPECT_TRUE(CPU_EQUAL(&now, &before));
    } else {
      ASSERT_EQ(CPU_COUNT(&now), 1);
      EXPECT_TRUE(CPU_ISSET(sched_getcpu(), &now));
    }
    cpu_set_t started, widened;
    // A new thread inherits its creator's mask, so the first reading shows the confinement and the
    // second its removal. The join makes both sets readable below.
    std::thread([&] {
      started = ThreadSet();
      UseAllProcessors();
      widened = ThreadSet();
    }).join();
    EXPECT_TRUE(CPU_EQUAL(&started, &now));
    EXPECT_TRUE(CPU_EQUAL(&widened, &ProcessorsAtStart()));
  }
  const cpu_set_t after = ThreadSet();
  EXPECT_TRUE(CPU_EQUAL(&after, &before));
}

TEST(StayOnThisProcessor, LeavesAThreadConfinedToOneProcessorAlone) {
  const cpu_set_t before = ThreadSet();
  cpu_set_t one;
  CPU_ZERO(&one);
  // The processor in use now is one the thread is allowed to have, so confining it there succeeds.
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
  {
    StayOnThisProcessor stay;
    const cpu_set_t now = ThreadSet();
    EXPECT_TRUE(CPU_EQUAL(&now, &one));
  }
  const cpu_set_t after = ThreadSet();
  EXPECT_TRUE(CPU_EQUAL(&after, &one));
  // Undone by hand, since later tests on this thread would otherwise stay confined.
  pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
}

TEST(ThreadElsewhere, RunsOnceWithTheMakersProcessorsAndIsJoinedWhenDestroyed) {
  const cpu_set_t maker = ThreadSet();
  std::atomic<int> runs{0};
  // Plain variables suffice here: they are read only after the destructor has joined the thread.
  cpu_set_t running;
  bool otherThread = false;
  {
    const std::thread::id here = std::this_thread::get_id();
    ThreadElsewhere t([&] {
      // Still at work when its owner goes: the owner waits for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      running = ThreadSet();
      otherThread = std::this_thread::get_id() != here;
      ++runs;
    });
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(otherThread);
  EXPECT_TRUE(CPU_EQUAL(&running, &maker));
}

}  // namespace
}  // namespace evtx
