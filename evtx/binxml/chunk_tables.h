// What decoding keeps per chunk: the chunk's position, its template table
// and the arena its records live in (the string table is only checked: the
// records read their names where they stand). The file layer's
// chunk adds its header, bytes and record offsets (format/chunk.h); the
// decoders need only these.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "evtx/binxml/binxml.h"
#include "evtx/core/arena.h"

namespace evtx {

struct ChunkTables {
  int64_t Offset = 0;
  std::unordered_map<int32_t, const TemplateDefinitionData*> TemplateTable;
  // Definitions that instances inside embedded values decoded successfully,
  // by offset, with the offset where each ends. Kept apart from
  // TemplateTable: such instances always decode their definition, and this
  // only spares decoding the same bytes again.
  struct DecodedDefinition {
    const TemplateDefinitionData* def;
    int64_t end;
  };
  std::unordered_map<int32_t, DecodedDefinition> EmbeddedDefinitions;
  // The entries of the two tables found last, by a few bits of their
  // offset: every event looks one up in each, and a hit here spares the
  // hash table's division and walk. Entries are never replaced in the
  // tables once events are decoded, so a remembered one stays right. Made
  // on a chunk's first lookup: a file keeps every chunk's header in its
  // list, and those are never decoded from.
  struct Recent {
    int32_t offset = -1;
    DecodedDefinition found{nullptr, 0};
  };
  static constexpr size_t kRecent = 16;
  struct RecentDefinitions {
    Recent templates[kRecent];
    Recent embedded[kRecent];
  };
  std::unique_ptr<RecentDefinitions> recent;
  static size_t RecentSlot(int32_t offset) { return (static_cast<uint32_t>(offset) * 2654435761u) >> 28; }
  RecentDefinitions& Recents() {
    if (!recent) recent = std::make_unique<RecentDefinitions>();
    return *recent;
  }
  // The definition of TemplateTable at `offset`, or none.
  const TemplateDefinitionData* FindTemplate(int32_t offset) {
    Recent& r = Recents().templates[RecentSlot(offset)];
    if (r.offset == offset) return r.found.def;
    auto it = TemplateTable.find(offset);
    if (it == TemplateTable.end()) return nullptr;
    r.offset = offset;
    r.found = {it->second, 0};
    return it->second;
  }
  // The entry of EmbeddedDefinitions at `offset`, or none.
  const DecodedDefinition* FindEmbedded(int32_t offset) {
    Recent& r = Recents().embedded[RecentSlot(offset)];
    if (r.offset == offset) return &r.found;
    auto it = EmbeddedDefinitions.find(offset);
    if (it == EmbeddedDefinitions.end()) return nullptr;
    r.offset = offset;
    r.found = it->second;
    return &r.found;
  }
  // The blocks of kept definitions (kept_definitions.h) whose records this
  // chunk's definitions use.
  std::vector<std::shared_ptr<const void>> keptBlocks;
  // Storage of the records kept in TemplateTable.
  std::unique_ptr<Arena> arena = std::make_unique<Arena>(32768);
};

}  // namespace evtx
