// Builder of one 65536-byte chunk: header, string and template tables, and
// event records from offset 512 on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tests/support/binxml.h"
#include "tests/support/bytes.h"
#include "tests/support/chunk_tables.h"
#include "tests/support/types.h"

namespace evtxwriter {

// Per-record choices; unset ids and timestamps are filled automatically.
struct RecordOptions {
  std::optional<uint64_t> recordId;
  std::optional<uint64_t> timestamp;
  // Size written in the header (and repeated at the end); default: the
  // record's true size.
  std::optional<uint32_t> size;
  // Real files repeat the size as the record's last four bytes.
  bool trailingSize = true;
  // Records are padded with zeros to a multiple of this (1: no padding).
  uint32_t alignment = 8;
  std::array<uint8_t, 4> magic = {0x2A, 0x2A, 0x00, 0x00};
};

// A record as placed in the chunk.
struct RecordInfo {
  uint32_t offset;
  uint32_t size;
  uint64_t id;
  uint64_t timestamp;
};

class ChunkBuilder {
 public:
  static constexpr uint32_t kChunkSize = 65536;
  static constexpr uint32_t kHeaderSize = 128;
  static constexpr uint32_t kStringTableOffset = 128;
  static constexpr uint32_t kTemplateTableOffset = 384;
  static constexpr uint32_t kFirstRecordOffset = 512;
  static constexpr uint32_t kRecordHeaderSize = 24;

  ChunkBuilder();

  // Where the next record, and its Binary XML body, will start.
  uint32_t nextRecordOffset() const { return end_; }
  uint32_t nextBodyOffset() const { return end_ + kRecordHeaderSize; }
  // A body builder placed at nextBodyOffset() that shares this chunk's name
  // and template caches and uses its name mode.
  BinXml newBody();
  ChunkBuilder& setNameMode(NameMode mode);
  NameMode nameMode() const { return nameMode_; }
  NameCache& names() { return names_; }
  TemplateCache& templates() { return templates_; }

  // Automatic ids count up from setNextRecordId (default 1); automatic
  // timestamps from setNextTimestamp (default 2024-01-01) by the step
  // (default one second).
  uint64_t nextRecordId() const { return nextId_; }
  uint64_t nextTimestamp() const { return nextTime_; }
  ChunkBuilder& setNextRecordId(uint64_t id);
  ChunkBuilder& setNextTimestamp(uint64_t fileTime);
  ChunkBuilder& setTimestampStep(uint64_t ticks);

  // Whole record size for a body of this size, and whether it still fits.
  uint32_t recordSize(size_t bodySize, const RecordOptions& options = {}) const;
  bool fits(size_t bodySize, const RecordOptions& options = {}) const;
  uint32_t freeBytes() const { return kChunkSize - end_; }
  // Adds a record (magic, size, id, timestamp, body, padding, size again).
  // Returns its offset, or nothing when it does not fit (chunk unchanged).
  std::optional<uint32_t> addRecord(std::span<const uint8_t> body, const RecordOptions& options = {});
  std::optional<uint32_t> addRecord(const BinXml& body, const RecordOptions& options = {});
  // Bytes in the record area that are no record (slack, damage): they move
  // the free space offset but not the last record offset.
  bool appendRaw(std::span<const uint8_t> data);
  const std::vector<RecordInfo>& records() const { return records_; }

  // Table slots. By default the tables are filled from the caches (names and
  // definitions written through this chunk's builders); explicit slots win.
  ChunkBuilder& setStringSlot(size_t slot, uint32_t offset);
  ChunkBuilder& setTemplateSlot(size_t slot, uint32_t offset);
  ChunkBuilder& setTablesFromCaches(bool on);

  // Header fields; each set value is written as given, the others are
  // computed (or left zero after setAutoFields(false); the magic is always
  // written unless set).
  ChunkBuilder& setMagic(std::string_view eightBytes);
  ChunkBuilder& setFirstRecordNumber(uint64_t v);
  ChunkBuilder& setLastRecordNumber(uint64_t v);
  ChunkBuilder& setFirstRecordId(uint64_t v);
  ChunkBuilder& setLastRecordId(uint64_t v);
  ChunkBuilder& setHeaderSize(uint32_t v);
  ChunkBuilder& setLastRecordOffset(uint32_t v);
  ChunkBuilder& setFreeSpaceOffset(uint32_t v);
  ChunkBuilder& setRecordsChecksum(uint32_t v);
  ChunkBuilder& setFlags(uint32_t v);
  ChunkBuilder& setHeaderChecksum(uint32_t v);
  ChunkBuilder& setAutoFields(bool on);
  // Without checksums both CRC fields stay zero unless set.
  ChunkBuilder& setChecksums(bool compute);

  // Damage on demand: bytes written over the finished chunk after the
  // checksums (so a reader that checks them notices), or before them (so the
  // checksums cover the damage).
  ChunkBuilder& patch(uint32_t offset, std::span<const uint8_t> data);
  ChunkBuilder& patchU32(uint32_t offset, uint32_t v);
  // `length` zero bytes from `offset` on (wiped or never written space).
  ChunkBuilder& zero(uint32_t offset, uint32_t length);
  ChunkBuilder& patchUnderChecksums(uint32_t offset, std::span<const uint8_t> data);

  // The 65536 bytes.
  Bytes build() const;

 private:
  struct Patch {
    uint32_t offset;
    Bytes data;
  };

  Bytes data_;
  uint32_t end_ = kFirstRecordOffset;
  std::vector<RecordInfo> records_;
  NameCache names_;
  TemplateCache templates_;
  NameMode nameMode_ = NameMode::Cache;
  uint64_t nextId_ = 1;
  uint64_t nextTime_ = kDefaultStartTime;
  uint64_t timeStep_ = kFileTimeSecond;

  std::array<std::optional<uint32_t>, NameCache::kBuckets> stringSlots_{};
  std::array<std::optional<uint32_t>, TemplateCache::kBuckets> templateSlots_{};
  bool tablesFromCaches_ = true;

  std::optional<std::array<uint8_t, 8>> magic_;
  std::optional<uint64_t> firstNumber_, lastNumber_, firstId_, lastId_;
  std::optional<uint32_t> headerSize_, lastRecordOffset_, freeSpaceOffset_;
  std::optional<uint32_t> recordsChecksum_, flags_, headerChecksum_;
  bool autoFields_ = true;
  bool checksums_ = true;
  std::vector<Patch> patchesBefore_, patchesAfter_;
};

}  // namespace evtxwriter
