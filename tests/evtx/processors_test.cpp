#include "evtx/core/processors.h"

#include <gtest/gtest.h>
#include <pthread.h>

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
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
  {
    StayOnThisProcessor stay;
    const cpu_set_t now = ThreadSet();
    EXPECT_TRUE(CPU_EQUAL(&now, &one));
  }
  const cpu_set_t after = ThreadSet();
  EXPECT_TRUE(CPU_EQUAL(&after, &one));
  pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
}

}  // namespace
}  // namespace evtx
