// Builder of a whole event log file: the 128-byte file header padded to
// 4096 bytes, then the chunks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/chunk_builder.h"

namespace evtxwriter {

class FileBuilder {
 public:
  static constexpr uint32_t kHeaderSize = 128;
  static constexpr uint32_t kHeaderBlockSize = 4096;

  // Chunks are taken as they are at the call (built then).
  FileBuilder& addChunk(const ChunkBuilder& chunk);
  FileBuilder& addChunkBytes(Bytes chunk);
  size_t chunkCount() const { return chunks_.size(); }

  // Header fields; unset ones are computed: first chunk 0, last chunk
  // count-1, next record id one past the highest last-record id of the
  // chunks, header size 128, version 3.1, chunk data offset 4096, chunk
  // count, flags 0, checksum over the first 120 bytes.
  FileBuilder& setMagic(std::string_view eightBytes);
  FileBuilder& setFirstChunkNumber(uint64_t v);
  FileBuilder& setLastChunkNumber(uint64_t v);
  FileBuilder& setNextRecordId(uint64_t v);
  FileBuilder& setHeaderSize(uint32_t v);
  FileBuilder& setMinorVersion(uint16_t v);
  FileBuilder& setMajorVersion(uint16_t v);
  FileBuilder& setChunkDataOffset(uint16_t v);
  FileBuilder& setChunkCount(uint16_t v);
  // The 76 bytes at offset 44 (zero unless set; shorter data is zero-padded).
  FileBuilder& setUnknown(std::span<const uint8_t> bytes);
  FileBuilder& setFlags(uint32_t v);
  // Flags 1 (dirty) or 0.
  FileBuilder& setDirty(bool dirty);
  FileBuilder& setChecksum(uint32_t v);
  // Without the checksum the field stays zero unless set.
  FileBuilder& setChecksums(bool compute);

  // Bytes after the chunks (carving images, trailing garbage).
  FileBuilder& appendRaw(std::span<const uint8_t> data);
  // Bytes written over the finished file, after the header checksum.
  FileBuilder& patch(uint64_t offset, std::span<const uint8_t> data);
  // Cuts the finished file to `size` bytes (a longer size pads with zeros).
  FileBuilder& truncate(uint64_t size);

  Bytes build() const;
  // Just the 128-byte header.
  Bytes buildHeader() const;
  // Writes build() to `path`; nothing on success, else the reason.
  std::optional<std::string> writeTo(const std::string& path) const;

 private:
  struct Patch {
    uint64_t offset;
    Bytes data;
  };

  std::vector<Bytes> chunks_;
  Bytes tail_;
  std::vector<Patch> patches_;
  std::optional<uint64_t> truncateTo_;

  std::optional<std::array<uint8_t, 8>> magic_;
  std::optional<uint64_t> firstChunk_, lastChunk_, nextRecordId_;
  std::optional<uint32_t> headerSize_;
  std::optional<uint16_t> minor_, major_, chunkDataOffset_, chunkCount_;
  Bytes unknown_;
  std::optional<uint32_t> flags_, checksum_;
  bool checksums_ = true;
};

}  // namespace evtxwriter
