// Chunk header, tables, records and checksums written by the chunk builder.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/chunk_builder.h"
#include "tests/support/crc32.h"
#include "tests/writer/hex.h"

namespace evtxwriter {
namespace {

using testing::hex;
using testing::slice;
using testing::toHex;

// The names in the body are written at chunk offsets, so the body is taken from the chunk that
// will hold it. The tests add it before they ask for the next body, which starts at another
// offset.
BinXml elementBody(ChunkBuilder& chunk, std::string_view name) {
  BinXml body = chunk.newBody();
  body.fragmentHeader().openElement(name).closeEmpty().endOfStream();
  return body;
}

// The second call goes on from the result of the first, giving one CRC over bytes 0 to 119 and 128
// to 511. The gap of 8 bytes holds the flags at 120 and this checksum at 124, so a change of flags
// leaves the result as it was.
uint32_t headerChecksum(std::span<const uint8_t> chunk) {
  return crc32(chunk.subspan(128, 384), crc32(chunk.subspan(0, 120)));
}

TEST(ChunkBuilderTest, RecordsAndHeaderFields) {
  ChunkBuilder c;
  const BinXml first = elementBody(c, "First");
  // Records start behind the 128-byte header, 64 string slots and 32 template slots of 4 bytes
  // each: 128 + 256 + 128 = 512.
  ASSERT_EQ(c.addRecord(first), 512u);
  RecordOptions chosen;
  chosen.recordId = 100;
  chosen.timestamp = kUnixEpochFileTime;
  const uint32_t second = *c.addRecord(elementBody(c, "Second"), chosen);
  const uint32_t third = *c.addRecord(elementBody(c, "Third"));
  const Bytes chunk = c.build();
  ASSERT_EQ(chunk.size(), 65536u);

  // Record: magic, size, id, timestamp, body, zero padding, size again.
  const uint32_t size = readU32(chunk, 512 + 4);
  EXPECT_EQ(toHex(slice(chunk, 512, 4)), "2a 2a 00 00");
  EXPECT_EQ(size % 8, 0u);
  // 24 bytes of header, the body and the 4-byte size copy are rounded up to a multiple of 8. The
  // body here has 35 bytes, so 24 + 35 + 4 = 63 becomes 64.
  EXPECT_EQ(size, c.recordSize(first.size()));
  EXPECT_EQ(readU32(chunk, 512 + size - 4), size);
  EXPECT_EQ(readU64(chunk, 512 + 8), 1u);
  EXPECT_EQ(readU64(chunk, 512 + 16), kDefaultStartTime);
  EXPECT_EQ(slice(chunk, 512 + 24, first.size()), first.bytes());
  EXPECT_EQ(second, 512 + size);
  EXPECT_EQ(readU64(chunk, second + 8), 100u);
  EXPECT_EQ(readU64(chunk, second + 16), kUnixEpochFileTime);
  // Automatic values continue from the last record.
  EXPECT_EQ(readU64(chunk, third + 8), 101u);
  EXPECT_EQ(readU64(chunk, third + 16), kUnixEpochFileTime + kFileTimeSecond);

  EXPECT_EQ(toHex(slice(chunk, 0, 8)), toHex(hex("456c6643686e6b00")));  // "ElfChnk\0"
  EXPECT_EQ(readU64(chunk, 8), 1u);     // first record number
  // The record numbers follow the identifiers rather than a count: three records give 101 here,
  // because the second one was set to 100.
  EXPECT_EQ(readU64(chunk, 16), 101u);  // last record number
  EXPECT_EQ(readU64(chunk, 24), 1u);    // first record id
  EXPECT_EQ(readU64(chunk, 32), 101u);  // last record id
  EXPECT_EQ(readU32(chunk, 40), 128u);
  EXPECT_EQ(readU32(chunk, 44), third);
  EXPECT_EQ(readU32(chunk, 48), c.nextRecordOffset());
  EXPECT_EQ(readU32(chunk, 120), 0u);
  const std::span<const uint8_t> all(chunk);
  // The checksum ends at the free space offset, so the unused tail of the chunk does not take
  // part.
  EXPECT_EQ(readU32(chunk, 52), crc32(all.subspan(512, c.nextRecordOffset() - 512)));
  EXPECT_EQ(readU32(chunk, 124), headerChecksum(chunk));
}

// With no records the last record offset is 0 while free space already starts at 512, and the CRC
// of the empty record area is 0.
TEST(ChunkBuilderTest, EmptyChunk) {
  const Bytes chunk = ChunkBuilder().build();
  EXPECT_EQ(readU32(chunk, 40), 128u);
  EXPECT_EQ(readU32(chunk, 44), 0u);
  EXPECT_EQ(readU32(chunk, 48), 512u);
  EXPECT_EQ(readU32(chunk, 52), 0u);
  EXPECT_EQ(readU32(chunk, 124), headerChecksum(chunk));
}

TEST(ChunkBuilderTest, TablesComeFromWrittenNamesAndDefinitions) {
  ChunkBuilder c;
  BinXml body = c.newBody();
  body.fragmentHeader();
  const Guid id = Guid::mustParse("00000007-0000-0000-0000-000000000000");
  const uint32_t def = body.templateInstance(id, [](BinXml& d) {
    d.openElement("Task").closeEmpty();
    d.openElement("ThreadID").closeEmpty();
  });
  body.instanceData({}).endOfStream();
  ASSERT_TRUE(c.addRecord(body));
  // Slot 9 is set by hand and belongs to no definition, which lets the second build below tell set
  // slots from those filled out of the caches.
  c.setTemplateSlot(9, 0x999);
  const Bytes chunk = c.build();

  // "Task" and "ThreadID" share string bucket 5: the slot holds the newer.
  EXPECT_EQ(readU32(chunk, 128 + 4 * 5), *c.names().find(u"ThreadID"));
  EXPECT_EQ(readU32(chunk, 128 + 4 * (0x0cba % 64)), 0u);
  // The bucket comes from the first GUID group, here 7.
  EXPECT_EQ(readU32(chunk, 384 + 4 * 7), def);
  EXPECT_EQ(readU32(chunk, 384 + 4 * 9), 0x999u);

  // The same builder is built twice. Switching the caches off empties the slots they filled, but
  // the slot set by hand stays.
  c.setTablesFromCaches(false);
  const Bytes bare = c.build();
  EXPECT_EQ(readU32(bare, 128 + 4 * 5), 0u);
  EXPECT_EQ(readU32(bare, 384 + 4 * 7), 0u);
  EXPECT_EQ(readU32(bare, 384 + 4 * 9), 0x999u);
}

TEST(ChunkBuilderTest, RecordThatDoesNotFitLeavesChunkUnchanged) {
  ChunkBuilder c;
  const Bytes body(10000, 0xAB);  // 10032-byte records
  int added = 0;
  while (c.addRecord(body)) ++added;
  // 65536 - 512 leaves 65024 bytes for records. Six of 10032 bytes take 60192, and the 4832 left
  // are too few for a seventh.
  EXPECT_EQ(added, 6);
  EXPECT_EQ(c.nextRecordOffset(), 512u + 6 * 10032);
  EXPECT_EQ(c.records().size(), 6u);
  // The refused seventh record used up no identifier.
  EXPECT_EQ(c.nextRecordId(), 7u);
  // The remaining 4832 bytes take a body of 4804 bytes, not one more.
  EXPECT_TRUE(c.fits(4804));
  // 4804 + 28 is 4832 and fills the chunk exactly; 4805 + 28 is 4833, which the alignment raises
  // to 4840.
  EXPECT_FALSE(c.fits(4805));
  EXPECT_TRUE(c.addRecord(Bytes(4804, 1)));
  EXPECT_EQ(c.freeBytes(), 0u);
}

TEST(ChunkBuilderTest, RecordOptionsShapeTheRecord) {
  ChunkBuilder c;
  RecordOptions o;
  o.trailingSize = false;
  o.alignment = 1;
  o.size = 0x1234;
  o.magic = {'*', '*', 0, 1};
  const uint32_t at = *c.addRecord(hex("0f010100 00"), o);
  const Bytes chunk = c.build();
  EXPECT_EQ(toHex(slice(chunk, at, 8)), "2a 2a 00 01 34 12 00 00");
  // The chosen size 0x1234 only goes into the size field. The next record still follows the bytes
  // really written: 24 of header and 5 of body, with no padding or size copy.
  EXPECT_EQ(c.nextRecordOffset(), at + 24 + 5);
}

TEST(ChunkBuilderTest, RawBytesMoveFreeSpaceButNotLastRecord) {
  ChunkBuilder c;
  const uint32_t rec = *c.addRecord(hex("00"));
  ASSERT_TRUE(c.appendRaw(hex("2a2a0000 ffffffff")));
  const Bytes chunk = c.build();
  EXPECT_EQ(readU32(chunk, 44), rec);
  // The record takes 24 + 1 + 4 = 29 bytes, padded to 32, and the 8 raw bytes follow directly.
  EXPECT_EQ(readU32(chunk, 48), rec + 32 + 8);
  EXPECT_FALSE(c.appendRaw(Bytes(65536, 0)));
}

TEST(ChunkBuilderTest, HeaderFieldsCanBeSetToAnything) {
  struct Case {
    const char* label;
    std::function<void(ChunkBuilder&)> set;
    uint32_t offset;
    int width;
    uint64_t expected;
    // Set to false for the cases in which the stored header checksum is itself replaced or left
    // out, so that it cannot match a computed one.
    bool headerChecksumHolds = true;
  };
  const Case cases[] = {
      {"first record number", [](ChunkBuilder& c) { c.setFirstRecordNumber(70); }, 8, 8, 70},
      {"last record number", [](ChunkBuilder& c) { c.setLastRecordNumber(71); }, 16, 8, 71},
      {"first record id", [](ChunkBuilder& c) { c.setFirstRecordId(72); }, 24, 8, 72},
      {"last record id", [](ChunkBuilder& c) { c.setLastRecordId(73); }, 32, 8, 73},
      {"header size", [](ChunkBuilder& c) { c.setHeaderSize(256); }, 40, 4, 256},
      {"last record offset", [](ChunkBuilder& c) { c.setLastRecordOffset(65536); }, 44, 4, 65536},
      {"free space offset", [](ChunkBuilder& c) { c.setFreeSpaceOffset(600); }, 48, 4, 600},
      {"records checksum", [](ChunkBuilder& c) { c.setRecordsChecksum(0x22222222); }, 52, 4, 0x22222222},
      {"flags", [](ChunkBuilder& c) { c.setFlags(1); }, 120, 4, 1},
      {"header checksum", [](ChunkBuilder& c) { c.setHeaderChecksum(0x11111111); }, 124, 4, 0x11111111, false},
      {"magic", [](ChunkBuilder& c) { c.setMagic("ElfChnX"); }, 0, 8, 0x00586E6843666C45ULL},
      {"no checksums", [](ChunkBuilder& c) { c.setChecksums(false); }, 52, 4, 0, false},
      {"no checksums in header", [](ChunkBuilder& c) { c.setChecksums(false); }, 124, 4, 0, false},
      {"no automatic fields", [](ChunkBuilder& c) { c.setAutoFields(false); }, 40, 4, 0},
      {"no automatic ids", [](ChunkBuilder& c) { c.setAutoFields(false); }, 32, 8, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    ChunkBuilder c;
    ASSERT_TRUE(c.addRecord(hex("0f010100 00")));
    k.set(c);
    const Bytes chunk = c.build();
    // Fields are little-endian, so the magic case lists its letters backwards: the first byte,
    // 0x45 for E, is the lowest byte of the expected number.
    EXPECT_EQ(readLE(chunk, k.offset, k.width), k.expected);
    if (k.headerChecksumHolds) {
      // Whatever was set, the header checksum matches the header as written.
      EXPECT_EQ(readU32(chunk, 124), headerChecksum(chunk));
    }
  }
}

TEST(ChunkBuilderTest, PatchesGoAfterOrUnderTheChecksums) {
  ChunkBuilder c;
  ASSERT_TRUE(c.addRecord(Bytes(64, 0)));
  const Bytes clean = c.build();

  ChunkBuilder after = c;
  // Offset 540 is 4 bytes into the body, which starts at 512 + 24, and 200 lies in the string
  // table. One patch therefore hits bytes under the records checksum, the other bytes under the
  // header checksum, and both checksums must keep their old values.
  after.patch(540, hex("ff")).patchU32(200, 0xDEADBEEF);
  const Bytes damaged = after.build();
  EXPECT_EQ(damaged[540], 0xFF);
  EXPECT_EQ(readU32(damaged, 200), 0xDEADBEEFu);
  EXPECT_EQ(readU32(damaged, 52), readU32(clean, 52));
  EXPECT_EQ(readU32(damaged, 124), readU32(clean, 124));

  ChunkBuilder under = c;
  // This patch is applied before the checksums are computed, so the records checksum must match
  // the changed bytes and differ from the one of the unpatched chunk.
  under.patchUnderChecksums(540, hex("ff"));
  const Bytes covered = under.build();
  EXPECT_EQ(covered[540], 0xFF);
  EXPECT_EQ(readU32(covered, 52), crc32(std::span<const uint8_t>(covered).subspan(512, readU32(covered, 48) - 512)));
  EXPECT_NE(readU32(covered, 52), readU32(clean, 52));
}

}  // namespace
}  // namespace evtxwriter
