// The chunk slots of a file as they are, whatever its header counts: those
// that begin with the chunk signature, up to the end of the file.
#include "evtx/format/chunk_slots.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/vigil/live_file.h"
#include "tests/vigil/vigil_process.h"

namespace {

using namespace vigiltest;

TEST(ChunkSlotsTest, SlotsThatBeginWithTheSignatureToTheEndOfTheFile) {
  TempDir dir;
  LiveFile live(dir.File("live.evtx"));
  live.WriteChunk(0, MakeChunk(1, 10));
  // Slot 1 never written (zeros), slot 2 a chunk the header does not count.
  live.WriteChunk(2, MakeChunk(21, 10));
  live.WriteHeader(1);
  // Slot 3 begins with a part of the signature only; slot 4 holds the
  // signature and nothing more: its header reads as zeros past the end.
  live.WriteAt(LiveFile::ChunkOffset(3), reinterpret_cast<const uint8_t*>("ElfCh"), 5);
  live.WriteAt(LiveFile::ChunkOffset(4), reinterpret_cast<const uint8_t*>("ElfChnk\0"), 8);

  const int fd = ::open(live.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto [slots, err] = evtx::ReadChunkSlots(fd, LiveFile::ChunkOffset(0));
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].offset, static_cast<int64_t>(LiveFile::ChunkOffset(0)));
  EXPECT_EQ(slots[0].header.FirstEventRecID, 1);
  EXPECT_EQ(slots[0].header.LastEventRecID, 10);
  EXPECT_EQ(slots[1].offset, static_cast<int64_t>(LiveFile::ChunkOffset(2)));
  EXPECT_EQ(slots[1].header.FirstEventRecID, 21);
  EXPECT_EQ(slots[2].offset, static_cast<int64_t>(LiveFile::ChunkOffset(4)));
  EXPECT_EQ(slots[2].header.LastEventRecID, 0);
  EXPECT_EQ(evtx::ChunkSlots(fd, LiveFile::ChunkOffset(0)),
            (std::vector<int64_t>{static_cast<int64_t>(LiveFile::ChunkOffset(0)),
                                  static_cast<int64_t>(LiveFile::ChunkOffset(2)),
                                  static_cast<int64_t>(LiveFile::ChunkOffset(4))}));
  // The file cut inside the signature of its last slot: that slot is gone.
  live.Truncate(LiveFile::ChunkOffset(4) + 4);
  EXPECT_EQ(evtx::ChunkSlots(fd, LiveFile::ChunkOffset(0)).size(), 2u);
  ::close(fd);
}

}  // namespace
