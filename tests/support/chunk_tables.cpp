/*
 * Remembers where a chunk's names and template definitions were written, for lookup by content and
 * by table bucket.
 */
#include "tests/support/chunk_tables.h"

namespace evtxwriter {

std::optional<uint32_t> NameCache::find(std::u16string_view name) const {
  auto it = offsets_.find(name);
  if (it == offsets_.end()) return std::nullopt;
  return it->second;
}

void NameCache::add(std::u16string_view name, uint16_t hash, uint32_t offset) {
  // A repeated name keeps its first offset here, while the slot moves to the newest, so bucketHead
  // has to be read before add to link to the previous one.
  offsets_.emplace(std::u16string(name), offset);
  slots_[hash % kBuckets] = offset;
}

std::optional<uint32_t> TemplateCache::find(const Guid& id) const {
  auto it = offsets_.find(id.bytes);
  if (it == offsets_.end()) return std::nullopt;
  return it->second;
}

std::optional<Guid> TemplateCache::guidAt(uint32_t offset) const {
  auto it = guids_.find(offset);
  if (it == guids_.end()) return std::nullopt;
  return it->second;
}

void TemplateCache::add(const Guid& id, uint32_t offset) {
  offsets_.emplace(id.bytes, offset);
  guids_[offset] = id;
  slots_[id.data1() % kBuckets] = offset;
}

}  // namespace evtxwriter
