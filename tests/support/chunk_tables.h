// What a chunk has written so far: the names (for references by offset and
// for the string table) and the template definitions (for the template table).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/types.h"

namespace evtxwriter {

// Names written in a chunk. The string table has 64 buckets (hash % 64); a
// bucket's slot holds its newest name, and each name's link field holds the
// bucket's previous newest name, as Windows writes them.
class NameCache {
 public:
  static constexpr size_t kBuckets = 64;

  // Offset of the first record of this name, if one was written.
  std::optional<uint32_t> find(std::u16string_view name) const;
  // Value for the link field of a new name with this hash (0 when none).
  uint32_t bucketHead(uint16_t hash) const { return slots_[hash % kBuckets]; }
  // Records a name record written at `offset`.
  void add(std::u16string_view name, uint16_t hash, uint32_t offset);

  const std::array<uint32_t, kBuckets>& slots() const { return slots_; }
  size_t size() const { return offsets_.size(); }

 private:
  std::map<std::u16string, uint32_t, std::less<>> offsets_;
  std::array<uint32_t, kBuckets> slots_{};
};

// Template definitions written in a chunk. The template table has 32 buckets
// (first GUID group % 32); definitions of one bucket are chained through
// their first field like names.
class TemplateCache {
 public:
  static constexpr size_t kBuckets = 32;

  std::optional<uint32_t> find(const Guid& id) const;
  std::optional<Guid> guidAt(uint32_t offset) const;
  uint32_t bucketHead(const Guid& id) const { return slots_[id.data1() % kBuckets]; }
  // Records a definition whose data begins at `offset`.
  void add(const Guid& id, uint32_t offset);

  const std::array<uint32_t, kBuckets>& slots() const { return slots_; }
  size_t size() const { return offsets_.size(); }

 private:
  std::map<std::array<uint8_t, 16>, uint32_t> offsets_;
  std::map<uint32_t, Guid> guids_;
  std::array<uint32_t, kBuckets> slots_{};
};

}  // namespace evtxwriter
