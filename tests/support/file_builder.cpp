/*
 * Collects chunks, header overrides and deliberate damage, and turns them into the bytes of an
 * event log on demand. The setters just record their argument and return the builder for chaining;
 * buildHeader() fills in what was left unset from the chunks held at that moment. build() lays out
 * the parts, then applies the patches and the final cut, and writeTo() puts that result on disk.
 * Both are const, so a builder can be built, changed and built again.
 */
#include "tests/support/file_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/support/crc32.h"

namespace evtxwriter {

FileBuilder& FileBuilder::addChunk(const ChunkBuilder& chunk) { return addChunkBytes(chunk.build()); }

FileBuilder& FileBuilder::addChunkBytes(Bytes chunk) {
  chunks_.push_back(std::move(chunk));
  return *this;
}

FileBuilder& FileBuilder::setMagic(std::string_view eightBytes) {
  // Starts from zeros, so shorter text is zero-padded; characters past the eighth are ignored.
  std::array<uint8_t, 8> m{};
  for (size_t i = 0; i < m.size() && i < eightBytes.size(); ++i) {
    m[i] = static_cast<uint8_t>(eightBytes[i]);
  }
  magic_ = m;
  return *this;
}

FileBuilder& FileBuilder::setFirstChunkNumber(uint64_t v) {
  firstChunk_ = v;
  return *this;
}
FileBuilder& FileBuilder::setLastChunkNumber(uint64_t v) {
  lastChunk_ = v;
  return *this;
}
FileBuilder& FileBuilder::setNextRecordId(uint64_t v) {
  nextRecordId_ = v;
  return *this;
}
FileBuilder& FileBuilder::setHeaderSize(uint32_t v) {
  headerSize_ = v;
  return *this;
}
FileBuilder& FileBuilder::setMinorVersion(uint16_t v) {
  minor_ = v;
  return *this;
}
FileBuilder& FileBuilder::setMajorVersion(uint16_t v) {
  major_ = v;
  return *this;
}
FileBuilder& FileBuilder::setChunkDataOffset(uint16_t v) {
  chunkDataOffset_ = v;
  return *this;
}
FileBuilder& FileBuilder::setChunkCount(uint16_t v) {
  chunkCount_ = v;
  return *this;
}
FileBuilder& FileBuilder::setUnknown(std::span<const uint8_t> bytes) {
  // The cap keeps the data within bytes 44 to 119 (44 + 76 = 120), so it can't run into the flags
  // at 120.
  unknown_.assign(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 76));
  return *this;
}
FileBuilder& FileBuilder::setFlags(uint32_t v) {
  flags_ = v;
  return *this;
}
// Replaces the whole flags field, so between this and setFlags() the later call wins.
FileBuilder& FileBuilder::setDirty(bool dirty) { return setFlags(dirty ? 1 : 0); }
FileBuilder& FileBuilder::setChecksum(uint32_t v) {
  checksum_ = v;
  return *this;
}
FileBuilder& FileBuilder::setChecksums(bool compute) {
  checksums_ = compute;
  return *this;
}

FileBuilder& FileBuilder::appendRaw(std::span<const uint8_t> data) {
  putBytes(tail_, data);
  return *this;
}

FileBuilder& FileBuilder::patch(uint64_t offset, std::span<const uint8_t> data) {
  patches_.push_back(Patch{offset, Bytes(data.begin(), data.end())});
  return *this;
}

FileBuilder& FileBuilder::truncate(uint64_t size) {
  truncateTo_ = size;
  return *this;
}

Bytes FileBuilder::buildHeader() const {
  Bytes h(kHeaderSize, 0);
  static constexpr std::array<uint8_t, 8> kMagic = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
  patchBytes(h, 0, magic_.value_or(kMagic));

  // The next record id follows the highest last-record id among the chunks
  // (read back from their headers, so raw chunks count too).
  uint64_t highestId = 0;
  for (const Bytes& c : chunks_) highestId = std::max(highestId, readU64(c, 32));
  const auto count = static_cast<uint16_t>(chunks_.size());

  patchU64(h, 8, firstChunk_.value_or(0));
  // Without the empty case, count - 1 would be -1 and turn into the largest 64-bit number.
  patchU64(h, 16, lastChunk_.value_or(count == 0 ? 0 : count - 1));
  patchU64(h, 24, nextRecordId_.value_or(highestId + 1));
  patchU32(h, 32, headerSize_.value_or(kHeaderSize));
  patchU16(h, 36, minor_.value_or(1));
  patchU16(h, 38, major_.value_or(3));
  patchU16(h, 40, chunkDataOffset_.value_or(kHeaderBlockSize));
  patchU16(h, 42, chunkCount_.value_or(count));
  patchBytes(h, 44, unknown_);
  patchU32(h, 120, flags_.value_or(0));
  // Must come after the fields below offset 120 are in place, since the checksum covers them. The
  // flags at 120 lie outside, so setDirty() leaves the checksum unchanged.
  const uint32_t crc = checksums_ ? crc32(std::span<const uint8_t>(h).subspan(0, 120)) : 0;
  patchU32(h, 124, checksum_.value_or(crc));
  return h;
}

Bytes FileBuilder::build() const {
  Bytes out = buildHeader();
  // The first chunk lands at 4096 whatever setHeaderSize() or setChunkDataOffset() were given;
  // those change just the stored numbers.
  out.resize(kHeaderBlockSize, 0);
  for (const Bytes& c : chunks_) putBytes(out, c);
  putBytes(out, tail_);
  // Patches go on in call order, so where two overlap the later one wins. The resize comes after
  // them and can cut patched bytes off again.
  for (const Patch& p : patches_) patchBytes(out, p.offset, p.data);
  if (truncateTo_) out.resize(*truncateTo_, 0);
  return out;
}

std::optional<std::string> FileBuilder::writeTo(const std::string& path) const {
  const Bytes data = build();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "cannot create " + path + ": " + std::strerror(errno);
  const size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  // Buffered bytes may not be written out until fclose, so its result matters as much as that of
  // fwrite.
  const bool closed = std::fclose(f) == 0;
  if (written != data.size() || !closed) return "cannot write " + path + ": " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace evtxwriter
