#include "evtx/core/heap_pages.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstring>
#include <thread>
#include <vector>

namespace evtx {
namespace {

long MinorFaults() {
  rusage u {};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// Blocks written one after another from the heap's top: the faults that
// writing them took.
long FaultsWriting(std::vector<char*>& blocks, size_t count) {
  const long before = MinorFaults();
  for (size_t i = 0; i < count; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(4000)));
    std::memset(blocks.back(), 0x5A, 4000);
  }
  return MinorFaults() - before;
}

// As the dump tool runs it: a heap with megabytes of room at its top.
TEST(MakeHeapRoomPresent, TheRoomAtTheTopTakesNoFaultsAndWhatIsInUseKeepsItsBytes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps no such heap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer's allocator keeps no such heap";
#endif
#endif
  mallopt(M_TOP_PAD, 4 << 20);
  std::vector<char*> blocks;
  blocks.reserve(1024);
  FaultsWriting(blocks, 1);  // the heap grows, with its room
  const std::string kept(blocks[0], 4000);
  const long without = FaultsWriting(blocks, 128);
  EXPECT_GT(without, 64);
  MakeHeapRoomPresent(size_t{1} << 20);
  EXPECT_EQ(std::string(blocks[0], 4000), kept);
  const long with = FaultsWriting(blocks, 128);
  EXPECT_LT(with, 8) << "without: " << without;
  // Off the main thread the call does nothing: the main heap is not its own.
  std::thread([] { MakeHeapRoomPresent(size_t{1} << 20); }).join();
  for (char* b : blocks) std::free(b);
}

}  // namespace
}  // namespace evtx
