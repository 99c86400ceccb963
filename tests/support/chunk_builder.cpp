/*
 * Lays out one event log chunk: records are appended to a zeroed buffer, and the header, the
 * offset tables and the checksums are added only when the chunk is built. Bodies come from a
 * builder that shares the chunk's name and template caches, and those caches later fill the
 * tables. Setters store overrides that win over computed values. Patches are kept in two lists,
 * one applied before the checksums and one after, so a test can choose whether the checksums match
 * the changed bytes.
 */
#include "tests/support/chunk_builder.h"

#include <algorithm>

#include "tests/support/crc32.h"

namespace evtxwriter {

ChunkBuilder::ChunkBuilder() : data_(kChunkSize, 0) {}

BinXml ChunkBuilder::newBody() {
  // The offsets in a body hold only for the position it was made for, so add it before another
  // record or raw data moves the end. It points to this builder's caches and must not outlive
  // them.
  BinXml body(nextBodyOffset(), &names_, &templates_);
  body.setNameMode(nameMode_);
  return body;
}

ChunkBuilder& ChunkBuilder::setNameMode(NameMode mode) {
  nameMode_ = mode;
  return *this;
}

ChunkBuilder& ChunkBuilder::setNextRecordId(uint64_t id) {
  nextId_ = id;
  return *this;
}

ChunkBuilder& ChunkBuilder::setNextTimestamp(uint64_t fileTime) {
  nextTime_ = fileTime;
  return *this;
}

ChunkBuilder& ChunkBuilder::setTimestampStep(uint64_t ticks) {
  timeStep_ = ticks;
  return *this;
}

uint32_t ChunkBuilder::recordSize(size_t bodySize, const RecordOptions& options) const {
  size_t size = kRecordHeaderSize + bodySize + (options.trailingSize ? 4 : 0);
  const size_t align = std::max<uint32_t>(options.alignment, 1);
  // Rounds up to a multiple of the alignment: 101 bytes with alignment 8 become 108 / 8 * 8 = 104.
  // An alignment of 0 counts as 1.
  size = (size + align - 1) / align * align;
  // A size beyond 32 bits is capped instead of wrapping to a small number, so fits() still refuses
  // it.
  return static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFFu));
}

bool ChunkBuilder::fits(size_t bodySize, const RecordOptions& options) const {
  return static_cast<size_t>(end_) + recordSize(bodySize, options) <= kChunkSize;
}

std::optional<uint32_t> ChunkBuilder::addRecord(const BinXml& body, const RecordOptions& options) {
  return addRecord(std::span<const uint8_t>(body.bytes()), options);
}

std::optional<uint32_t> ChunkBuilder::addRecord(std::span<const uint8_t> body,
                                                const RecordOptions& options) {
  // On refusal nothing has changed: the end, the next identifier and the next time stay as they
  // were.
  if (!fits(body.size(), options)) return std::nullopt;
  const uint32_t size = recordSize(body.size(), options);
  // A size given in the options changes only the two size fields; the space taken is still the
  // real size.
  const uint32_t written = options.size.value_or(size);
  const uint64_t id = options.recordId.value_or(nextId_);
  const uint64_t time = options.timestamp.value_or(nextTime_);

  const uint32_t at = end_;
  patchBytes(data_, at, options.magic);
  evtxwriter::patchU32(data_, at + 4, written);
  patchU64(data_, at + 8, id);
  patchU64(data_, at + 16, time);
  patchBytes(data_, at + kRecordHeaderSize, body);
  // The copy of the size fills the last 4 bytes, behind any padding: at offset 100 of a 104-byte
  // record.
  if (options.trailingSize) evtxwriter::patchU32(data_, at + size - 4, written);

  records_.push_back(RecordInfo{at, size, id, time});
  end_ += size;
  // Numbering goes on from the identifier used, so after an explicit 50 the next record gets 51.
  // The time advances by its step in the same way.
  nextId_ = id + 1;
  nextTime_ = time + timeStep_;
  return at;
}

bool ChunkBuilder::appendRaw(std::span<const uint8_t> data) {
  if (static_cast<size_t>(end_) + data.size() > kChunkSize) return false;
  patchBytes(data_, end_, data);
  // Raw data moves the end, and with it the computed free space offset, but is not listed as a
  // record, so the first and last record fields ignore it.
  end_ += static_cast<uint32_t>(data.size());
  return true;
}

ChunkBuilder& ChunkBuilder::setStringSlot(size_t slot, uint32_t offset) {
  if (slot < stringSlots_.size()) stringSlots_[slot] = offset;
  return *this;
}

ChunkBuilder& ChunkBuilder::setTemplateSlot(size_t slot, uint32_t offset) {
  if (slot < templateSlots_.size()) templateSlots_[slot] = offset;
  return *this;
}

ChunkBuilder& ChunkBuilder::setTablesFromCaches(bool on) {
  tablesFromCaches_ = on;
  return *this;
}

ChunkBuilder& ChunkBuilder::setMagic(std::string_view eightBytes) {
  std::array<uint8_t, 8> m{};
  // Shorter text is filled up with zeros and longer text is cut after 8 bytes.
  for (size_t i = 0; i < m.size() && i < eightBytes.size(); ++i) {
    m[i] = static_cast<uint8_t>(eightBytes[i]);
  }
  magic_ = m;
  return *this;
}

ChunkBuilder& ChunkBuilder::setFirstRecordNumber(uint64_t v) {
  firstNumber_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setLastRecordNumber(uint64_t v) {
  lastNumber_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setFirstRecordId(uint64_t v) {
  firstId_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setLastRecordId(uint64_t v) {
  lastId_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setHeaderSize(uint32_t v) {
  headerSize_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setLastRecordOffset(uint32_t v) {
  lastRecordOffset_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setFreeSpaceOffset(uint32_t v) {
  freeSpaceOffset_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setRecordsChecksum(uint32_t v) {
  recordsChecksum_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setFlags(uint32_t v) {
  flags_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setHeaderChecksum(uint32_t v) {
  headerChecksum_ = v;
  return *this;
}
ChunkBuilder& ChunkBuilder::setAutoFields(bool on) {
  autoFields_ = on;
  return *this;
}
ChunkBuilder& ChunkBuilder::setChecksums(bool compute) {
  checksums_ = compute;
  return *this;
}

ChunkBuilder& ChunkBuilder::patch(uint32_t offset, std::span<const uint8_t> data) {
  // The bytes are copied and applied in build() after the checksums, in the order of the calls, so
  // a later patch wins where two overlap.
  patchesAfter_.push_back(Patch{offset, Bytes(data.begin(), data.end())});
  return *this;
}

ChunkBuilder& ChunkBuilder::zero(uint32_t offset, uint32_t length) { return patch(offset, Bytes(length, 0)); }

ChunkBuilder& ChunkBuilder::patchU32(uint32_t offset, uint32_t v) {
  Bytes b;
  putU32(b, v);
  return patch(offset, b);
}

ChunkBuilder& ChunkBuilder::patchUnderChecksums(uint32_t offset, std::span<const uint8_t> data) {
  patchesBefore_.push_back(Patch{offset, Bytes(data.begin(), data.end())});
  return *this;
}

Bytes ChunkBuilder::build() const {
  // Works on a copy, so building leaves the builder as it is and can be repeated after more
  // records or changes.
  Bytes out = data_;
  static constexpr std::array<uint8_t, 8> kMagic = {'E', 'l', 'f', 'C', 'h', 'n', 'k', 0};
  patchBytes(out, 0, magic_.value_or(kMagic));

  // A field is its set value, else (with automatic fields) the computed one,
  // else zero.
  auto pick = [this](const auto& set, auto computed) -> decltype(computed) {
    if (set) return *set;
    return autoFields_ ? computed : decltype(computed){};
  };
  // First and last mean the order in which records were added, not the smallest and largest
  // identifier.
  const uint64_t firstId = records_.empty() ? 0 : records_.front().id;
  const uint64_t lastId = records_.empty() ? 0 : records_.back().id;
  patchU64(out, 8, pick(firstNumber_, firstId));
  patchU64(out, 16, pick(lastNumber_, lastId));
  patchU64(out, 24, pick(firstId_, firstId));
  patchU64(out, 32, pick(lastId_, lastId));
  evtxwriter::patchU32(out, 40, pick(headerSize_, kHeaderSize));
  evtxwriter::patchU32(out, 44, pick(lastRecordOffset_, records_.empty() ? 0u : records_.back().offset));
  evtxwriter::patchU32(out, 48, pick(freeSpaceOffset_, end_));
  evtxwriter::patchU32(out, 120, pick(flags_, 0u));

  for (size_t i = 0; i < stringSlots_.size(); ++i) {
    const uint32_t fromCache = tablesFromCaches_ ? names_.slots()[i] : 0;
    evtxwriter::patchU32(out, kStringTableOffset + 4 * i, stringSlots_[i].value_or(fromCache));
  }
  for (size_t i = 0; i < templateSlots_.size(); ++i) {
    const uint32_t fromCache = tablesFromCaches_ ? templates_.slots()[i] : 0;
    evtxwriter::patchU32(out, kTemplateTableOffset + 4 * i, templateSlots_[i].value_or(fromCache));
  }

  // These patches come after the header and tables, so they can overwrite those too, and before
  // the checksums, which then cover the patched bytes.
  for (const Patch& p : patchesBefore_) patchBytes(out, p.offset, p.data);

  // The records checksum covers the record area up to the free space
  // offset; the header checksum covers bytes 0-119 and the tables (128-511),
  // so it is computed last.
  uint32_t recordsCrc = 0;
  if (checksums_) {
    // The offset is read back from the chunk, so an override or patch of it moves the end of the
    // checked range. The limit keeps subspan within the buffer.
    const uint32_t freeSpace = std::min<uint32_t>(readU32(out, 48), kChunkSize);
    if (freeSpace > kFirstRecordOffset) {
      recordsCrc = crc32(std::span<const uint8_t>(out).subspan(kFirstRecordOffset, freeSpace - kFirstRecordOffset));
    }
  }
  evtxwriter::patchU32(out, 52, recordsChecksum_.value_or(recordsCrc));
  uint32_t headerCrc = 0;
  if (checksums_) {
    const std::span<const uint8_t> all(out);
    // The second call continues from the first one's result. Bytes 120 to 127 are left out; they
    // hold the flags and this checksum itself.
    headerCrc = crc32(all.subspan(kHeaderSize, kFirstRecordOffset - kHeaderSize), crc32(all.subspan(0, 120)));
  }
  evtxwriter::patchU32(out, 124, headerChecksum_.value_or(headerCrc));

  for (const Patch& p : patchesAfter_) patchBytes(out, p.offset, p.data);
  // A patch past the end makes the buffer grow; this cuts it back to the size of one chunk.
  out.resize(kChunkSize);
  return out;
}

}  // namespace evtxwriter
