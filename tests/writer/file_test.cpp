// File header, chunk placement and file-level damage written by the file builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/support/crc32.h"
#include "tests/support/file_builder.h"
#include "tests/writer/hex.h"

namespace evtxwriter {
namespace {

using testing::hex;
using testing::slice;
using testing::toHex;

// Ids run on from firstId, so chunkWithIds(1, 3) holds 1 to 3 and chunkWithIds(4, 2) holds 4 and
// 5. The payload is a minimal fragment, its 4-byte header and an end token, as these tests never
// look inside records.
ChunkBuilder chunkWithIds(uint64_t firstId, int records) {
  ChunkBuilder c;
  c.setNextRecordId(firstId);
  for (int i = 0; i < records; ++i) c.addRecord(hex("0f010100 00"));
  return c;
}

// Only the first 120 bytes count. The flags at 120 and the checksum itself at 124 lie outside, so
// changing the flags leaves the checksum valid.
uint32_t checksumOfHeader(std::span<const uint8_t> file) { return crc32(file.subspan(0, 120)); }

TEST(FileBuilderTest, DefaultHeaderAndChunkPlacement) {
  const ChunkBuilder first = chunkWithIds(1, 3);
  const ChunkBuilder second = chunkWithIds(4, 2);
  FileBuilder f;
  f.addChunk(first).addChunk(second);
  const Bytes file = f.build();

  ASSERT_EQ(file.size(), 4096u + 2 * 65536);
  EXPECT_EQ(toHex(slice(file, 0, 8)), toHex(hex("456c6646696c6500")));  // "ElfFile\0"
  EXPECT_EQ(readU64(file, 8), 0u);    // first chunk number
  // Chunk numbers start at zero, so two chunks give 1 here, while the count at offset 42 is 2.
  EXPECT_EQ(readU64(file, 16), 1u);   // last chunk number
  EXPECT_EQ(readU64(file, 24), 6u);   // next record id
  EXPECT_EQ(readU32(file, 32), 128u);
  EXPECT_EQ(readU16(file, 36), 1u);   // minor version
  EXPECT_EQ(readU16(file, 38), 3u);   // major version
  EXPECT_EQ(readU16(file, 40), 4096u);
  EXPECT_EQ(readU16(file, 42), 2u);
  EXPECT_EQ(slice(file, 44, 76), Bytes(76, 0));
  EXPECT_EQ(readU32(file, 120), 0u);
  EXPECT_EQ(readU32(file, 124), checksumOfHeader(file));
  EXPECT_EQ(slice(file, 128, 4096 - 128), Bytes(4096 - 128, 0));
  // Chunks are placed byte for byte as they build on their own; the file builder does not alter
  // them.
  EXPECT_EQ(slice(file, 4096, 65536), first.build());
  EXPECT_EQ(slice(file, 4096 + 65536, 65536), second.build());
  EXPECT_EQ(f.buildHeader(), slice(file, 0, 128));
}

TEST(FileBuilderTest, FileWithoutChunks) {
  const Bytes file = FileBuilder().build();
  EXPECT_EQ(file.size(), 4096u);
  // The last chunk number is 0 here just as for a file with one chunk; only the count at offset 42
  // tells the two apart.
  EXPECT_EQ(readU64(file, 16), 0u);
  EXPECT_EQ(readU64(file, 24), 1u);
  EXPECT_EQ(readU16(file, 42), 0u);
}

TEST(FileBuilderTest, RawChunkCountsForNextRecordId) {
  // This chunk holds ids 40 and 41 and is handed over as plain bytes. The expected 42 shows that
  // the builder reads the last id from those bytes; the first chunk alone would give 2.
  Bytes raw = chunkWithIds(40, 2).build();
  FileBuilder f;
  f.addChunk(chunkWithIds(1, 1)).addChunkBytes(std::move(raw));
  EXPECT_EQ(readU64(f.build(), 24), 42u);
}

TEST(FileBuilderTest, HeaderFieldsCanBeSetToAnything) {
  struct Case {
    const char* label;
    std::function<void(FileBuilder&)> set;
    uint32_t offset;
    int width;
    uint64_t expected;
    // False only where the case replaces or switches off the checksum. Every other change must be
    // covered by a newly computed one.
    bool checksumHolds = true;
  };
  // Expected values are little-endian readings of width bytes at offset. The seven letters of the
  // magic are followed by a zero, which becomes the top byte, and the unknown bytes 01 02 are
  // padded with zeros to 0x0201.
  const Case cases[] = {
      {"magic", [](FileBuilder& f) { f.setMagic("ElfFilX"); }, 0, 8, 0x00586C6946666C45ULL},
      {"first chunk", [](FileBuilder& f) { f.setFirstChunkNumber(5); }, 8, 8, 5},
      {"last chunk", [](FileBuilder& f) { f.setLastChunkNumber(6); }, 16, 8, 6},
      {"next record id", [](FileBuilder& f) { f.setNextRecordId(77); }, 24, 8, 77},
      {"header size", [](FileBuilder& f) { f.setHeaderSize(4096); }, 32, 4, 4096},
      {"minor version", [](FileBuilder& f) { f.setMinorVersion(2); }, 36, 2, 2},
      {"major version", [](FileBuilder& f) { f.setMajorVersion(4); }, 38, 2, 4},
      {"chunk data offset", [](FileBuilder& f) { f.setChunkDataOffset(512); }, 40, 2, 512},
      {"wrong chunk count", [](FileBuilder& f) { f.setChunkCount(3); }, 42, 2, 3},
      {"unknown bytes", [](FileBuilder& f) { f.setUnknown(hex("0102")); }, 44, 4, 0x0201},
      {"dirty", [](FileBuilder& f) { f.setDirty(true); }, 120, 4, 1},
      {"flags", [](FileBuilder& f) { f.setFlags(0x1B970000); }, 120, 4, 0x1B970000},
      {"checksum", [](FileBuilder& f) { f.setChecksum(0x12345678); }, 124, 4, 0x12345678, false},
      {"no checksum", [](FileBuilder& f) { f.setChecksums(false); }, 124, 4, 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    FileBuilder f;
    f.addChunk(chunkWithIds(1, 1));
    // The setter runs after the chunk was added, so it must win over the values derived from the
    // chunk.
    k.set(f);
    const Bytes file = f.build();
    EXPECT_EQ(readLE(file, k.offset, k.width), k.expected);
    if (k.checksumHolds) {
      EXPECT_EQ(readU32(file, 124), checksumOfHeader(file));
    }
    EXPECT_EQ(file.size(), 4096u + 65536);  // the layout itself does not follow the header
  }
}

TEST(FileBuilderTest, AppendPatchAndTruncate) {
  FileBuilder f;
  f.addChunk(chunkWithIds(1, 1)).appendRaw(hex("456c6643686e6b00 aabb"));
  const Bytes appended = f.build();
  ASSERT_EQ(appended.size(), 4096u + 65536 + 10);
  EXPECT_EQ(toHex(slice(appended, 4096 + 65536, 10)), toHex(hex("456c6643686e6b00 aabb")));

  // The same builder is built a second time, with the earlier chunk and raw bytes still in place.
  // Cutting at 4096 + 10000 removes the raw tail and most of the chunk.
  f.patch(4096, hex("00")).truncate(4096 + 10000);
  const Bytes cut = f.build();
  ASSERT_EQ(cut.size(), 4096u + 10000);
  EXPECT_EQ(cut[4096], 0x00);                       // the chunk magic, patched
  EXPECT_EQ(readU32(cut, 124), readU32(appended, 124));  // patches leave the checksum
  // Truncation may also cut into the 4096-byte header block.
  EXPECT_EQ(FileBuilder().truncate(100).build().size(), 100u);
}

TEST(FileBuilderTest, WritesToPath) {
  FileBuilder f;
  f.addChunk(chunkWithIds(1, 2));
  const std::string path = ::testing::TempDir() + "writer_file_test.evtx";
  // writeTo returns an error text on failure and nothing on success, so false means the file was
  // written.
  ASSERT_FALSE(f.writeTo(path));
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, f.build());
  std::remove(path.c_str());

  // The directory is missing, so opening fails, and the message has to name the path.
  const auto err = f.writeTo("/nonexistent-dir/x.evtx");
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("/nonexistent-dir/x.evtx"), std::string::npos);
}

}  // namespace
}  // namespace evtxwriter
