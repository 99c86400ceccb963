// The file layer on damaged files: the chunk slots past the header's count,
// the repair of a dirty header that claims too many chunks, and the record
// offsets of chunks whose records are damaged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "evtx/core/settings.h"
#include "evtx/format/chunk.h"
#include "evtx/format/chunk_signature.h"
#include "evtx/format/file.h"
#include "tests/support/evtx_writer.h"

namespace evtx {
namespace {

using evtxwriter::Bytes;
using evtxwriter::ChunkBuilder;
using evtxwriter::FileBuilder;

constexpr int64_t kFirst = FileBuilder::kHeaderBlockSize;

std::vector<ChunkBuilder> Chunks(size_t n, size_t perChunk) {
  evtxwriter::EventSpec e;
  e.eventId = 4624;
  e.data = {{"TargetUserName", evtxwriter::Value::string("alice")}};
  evtxwriter::EventStreamOptions opt;
  opt.maxEventsPerChunk = perChunk;
  return evtxwriter::writeEventChunks(std::vector<evtxwriter::EventSpec>(n * perChunk, e), opt).chunks;
}

class TempFile {
 public:
  explicit TempFile(const FileBuilder& f) {
    char tmpl[] = "/tmp/file-layer-test-XXXXXX";
    const int fd = mkstemp(tmpl);
    ::close(fd);
    path_ = tmpl;
    EXPECT_FALSE(f.writeTo(path_));
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ChunkSlotsTest, CountedSlotsThenSignedSlotsToTheEnd) {
  auto chunks = Chunks(3, 2);
  Bytes garbage(ChunkBuilder::kChunkSize, 0xAB);
  FileBuilder f;
  // Counted: a chunk and a zeroed slot. Past the count: a chunk, garbage, a
  // zeroed slot, a chunk, and the first 7 bytes of a signature at the end.
  f.addChunk(chunks[0])
      .addChunkBytes(Bytes(ChunkBuilder::kChunkSize, 0))
      .addChunk(chunks[1])
      .addChunkBytes(garbage)
      .addChunkBytes(Bytes(ChunkBuilder::kChunkSize, 0))
      .addChunk(chunks[2])
      .appendRaw(Bytes{'E', 'l', 'f', 'C', 'h', 'n', 'k'})
      .setChunkCount(2);
  TempFile file(f);
  auto [opened, err] = Open(file.path());
  ASSERT_FALSE(err) << err.message();
  auto [slots, slotErr] = opened->ChunkSlots();
  EXPECT_FALSE(slotErr);
  EXPECT_EQ(slots, (std::vector<int64_t>{kFirst, kFirst + ChunkSize, kFirst + 2 * ChunkSize, kFirst + 5 * ChunkSize}));
}

// A large file is counted in two halves at once (with a second processor):
// a signature on either side of the middle, or across it, or across the
// end of one read and the start of the next, counts once.
TEST(CountChunkSignaturesTest, EverySignatureOnceWhereverItLies) {
  constexpr int64_t kPos = 128;
  constexpr int64_t kSize = int64_t{6} << 20;
  constexpr int64_t kMiddle = kPos + (kSize - kPos) / 2;
  std::vector<std::vector<int64_t>> cases;
  constexpr int64_t kFirstReadEnd = int64_t{1} << 18;                      // of the first half
  constexpr int64_t kSecondReadEnd = kMiddle - kMiddle % 4096 + kFirstReadEnd;  // of the second
  for (int64_t d = -9; d <= 1; ++d) cases.push_back({kPos, kMiddle + d, kSize - 8});
  for (int64_t d = -9; d <= 1; ++d) cases.push_back({kFirstReadEnd + d, kFirstReadEnd + 8 + d, kSecondReadEnd + d});
  cases.push_back({});
  cases.push_back({kPos - 8, kPos - 4, kSize - 7});  // before pos, and cut by the end
  for (const auto& at : cases) {
    std::string bytes(static_cast<size_t>(kSize), '\0');
    for (int64_t a : at) bytes.replace(static_cast<size_t>(a), kChunkSignature.size(), kChunkSignature);
    bytes.resize(static_cast<size_t>(kSize));
    uint16_t expected = 0;
    for (size_t i = kPos; (i = bytes.find(kChunkSignature, i)) != std::string::npos; i += kChunkSignature.size()) ++expected;
    char tmpl[] = "/tmp/count-signatures-test-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(CountChunkSignatures(fd, kPos), expected) << (at.size() > 1 ? at[1] - kMiddle : 0);
    ::close(fd);
    ::unlink(tmpl);
  }
}

TEST(OpenDirtyTest, ClaimingMoreChunksThanThereAreReadsThoseFound) {
  auto chunks = Chunks(2, 2);
  struct Case {
    const char* name;
    uint16_t claimed;
    size_t present;
    bool fails;
    uint16_t count, last, chunksClaimed;
  } cases[] = {
      {"claims more", 5, 2, false, 2, 1, 5},
      {"claims as many", 2, 2, false, 2, 1, 0},
      {"claims fewer", 1, 2, false, 2, 1, 0},
      {"claims some, holds none", 3, 0, true, 3, 2, 0},
      {"claims none, holds none", 0, 0, false, 0, 65535, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileBuilder f;
    for (size_t i = 0; i < c.present; ++i) f.addChunk(chunks[i]);
    f.setChunkCount(c.claimed).setLastChunkNumber(c.claimed ? c.claimed - 1 : 0).setDirty(true);
    TempFile file(f);
    auto [opened, err] = OpenDirty(file.path());
    EXPECT_EQ(err.Is(ErrRepairFailed()), c.fails) << err.message();
    if (!c.fails) {
      EXPECT_FALSE(err) << err.message();
    }
    EXPECT_EQ(opened->Header.ChunkCount, c.count);
    EXPECT_EQ(opened->Header.LastChunkNum, c.last);
    EXPECT_EQ(opened->Header.Flags, c.fails ? 1u : 0u);
    EXPECT_EQ(opened->ChunksClaimed(), c.chunksClaimed);
    // The header shown is the one read when the repair fell short.
    const bool shortOfClaim = c.fails || c.chunksClaimed != 0;
    EXPECT_EQ(opened->HeaderToShow().ChunkCount, shortOfClaim ? c.claimed : c.count);
    EXPECT_EQ(opened->HeaderToShow().Flags, shortOfClaim ? 1u : 0u);
  }
}

// A dirty header's recount keeps the chunk headers it read whole and serves
// them instead of reading them again: each is the file's bytes, as a read
// gives them, wherever the chunk data is said to begin (a header across the
// end of one of the recount's reads is read again; one past the end of the
// file is the end of data).
TEST(OpenDirtyTest, ChunkHeadersAreTheFilesBytesWhereverTheyLie) {
  const int jobs = MaxJobs;
  MaxJobs = 1;  // counted by one thread, which keeps them
  auto chunks = Chunks(6, 1);
  for (const uint16_t dataOffset : {uint16_t{4096}, uint16_t{65472}, uint16_t{100}}) {
    SCOPED_TRACE(dataOffset);
    FileBuilder f;
    for (const ChunkBuilder& c : chunks) f.addChunk(c);
    f.setChunkDataOffset(dataOffset).setDirty(true);
    const Bytes bytes = f.build();
    TempFile file(f);
    auto [opened, err] = OpenDirty(file.path());
    ASSERT_FALSE(err) << err.message();
    for (int64_t k = 0; k <= 7; ++k) {
      const int64_t offset = dataOffset + k * ChunkSize;
      auto [chunk, readErr] = opened->FetchRawChunk(offset);
      if (offset >= static_cast<int64_t>(bytes.size())) {
        EXPECT_TRUE(errors::IsEOF(readErr)) << k;
        continue;
      }
      ASSERT_FALSE(readErr) << readErr.message();
      Bytes expected(ChunkHeaderSize, 0);
      for (int64_t i = 0; i < ChunkHeaderSize && offset + i < static_cast<int64_t>(bytes.size()); ++i) {
        expected[static_cast<size_t>(i)] = bytes[static_cast<size_t>(offset + i)];
      }
      EXPECT_EQ(Bytes(chunk->Data.begin(), chunk->Data.end()), expected) << k;
    }
  }
  MaxJobs = jobs;
}

// The record offsets of a chunk of ten records damaged by `damage`, in both
// modes (they agree).
struct Listed {
  std::vector<int32_t> offsets;
  int32_t damagedBytes;
  std::vector<int32_t> unconfirmed;
  errors::Error err;
};

Listed List(const ChunkBuilder& builder) {
  Listed out;
  for (bool carving : {false, true}) {
    const bool saved = ModeCarving;
    ModeCarving = carving;
    Chunk c;
    const Bytes data = builder.build();
    c.Data.assign(data.begin(), data.end());
    DecodeChunkHeader(c.Data.data(), &c.Header);
    errors::Error err = ParseChunkTables(c, false);
    ModeCarving = saved;
    if (carving) {
      EXPECT_EQ(c.EventOffsets, out.offsets);
      EXPECT_EQ(c.DamagedBytes, out.damagedBytes);
      EXPECT_EQ(c.Unconfirmed, out.unconfirmed);
    } else {
      out = {c.EventOffsets, c.DamagedBytes, c.Unconfirmed, err};
    }
  }
  return out;
}

TEST(EventOffsetsTest, DamagedRecordsAreSteppedOver) {
  const ChunkBuilder sound = Chunks(1, 10)[0];
  const auto& r = sound.records();
  auto starts = [&](std::initializer_list<size_t> indices) {
    std::vector<int32_t> v;
    for (size_t i : indices) v.push_back(static_cast<int32_t>(i < r.size() ? r[i].offset : sound.nextRecordOffset()));
    return v;
  };
  {
    const Listed l = List(sound);
    EXPECT_FALSE(l.err);
    EXPECT_EQ(l.offsets, starts({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(l.damagedBytes, 0);
  }
  {
    // A zeroed header: the record after it is found and listed.
    ChunkBuilder c = sound;
    c.zero(r[4].offset, ChunkBuilder::kRecordHeaderSize);
    const Listed l = List(c);
    EXPECT_FALSE(l.err);
    EXPECT_EQ(l.offsets, starts({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(l.damagedBytes, static_cast<int32_t>(r[4].size));
    EXPECT_TRUE(l.unconfirmed.empty());
  }
  {
    // Wiped from inside the fourth record: it is listed as unconfirmed, and
    // a signature with a size that its bytes do not repeat is passed over.
    ChunkBuilder c = sound;
    c.zero(r[3].offset + r[3].size / 2, r[5].offset + 8 - (r[3].offset + r[3].size / 2));
    c.patch(r[4].offset + 16, Bytes{'*', '*', 0, 0, 64, 0, 0, 0});
    const Listed l = List(c);
    EXPECT_FALSE(l.err);
    EXPECT_EQ(l.offsets, starts({0, 1, 2, 3, 6, 7, 8, 9, 10}));
    EXPECT_EQ(l.damagedBytes, static_cast<int32_t>(r[6].offset - r[3].offset));
    EXPECT_EQ(l.unconfirmed, starts({3}));
  }
  {
    // A record whose size claims too much, over the next record: that
    // record is found inside what it claims.
    ChunkBuilder c = sound;
    c.patchU32(r[2].offset + 4, r[2].size + r[3].size + 24);
    c.zero(r[4].offset + 24, 8);  // where the claimed end lands: no header there
    const Listed l = List(c);
    EXPECT_FALSE(l.err);
    EXPECT_EQ(l.unconfirmed, starts({2}));
    const auto offsets = l.offsets;
    EXPECT_NE(std::find(offsets.begin(), offsets.end(), static_cast<int32_t>(r[3].offset)), offsets.end());
    EXPECT_NE(std::find(offsets.begin(), offsets.end(), static_cast<int32_t>(r[5].offset)), offsets.end());
  }
  {
    // Damage that runs into the end of the chunk: the records before it stay.
    ChunkBuilder c = sound;
    c.zero(r[8].offset, ChunkBuilder::kChunkSize - r[8].offset).setLastRecordOffset(65535);
    const Listed l = List(c);
    EXPECT_EQ(l.offsets, starts({0, 1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

}  // namespace
}  // namespace evtx
