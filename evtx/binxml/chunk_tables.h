// What decoding keeps per chunk: the chunk's position, its string and
// template tables and the arena their records live in. The file layer's
// chunk adds its header, bytes and record offsets (format/chunk.h); the
// decoders need only these.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "evtx/binxml/binxml.h"
#include "evtx/core/arena.h"

namespace evtx {

struct ChunkTables {
  int64_t Offset = 0;
  std::unordered_map<int32_t, Name> StringTable;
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
  // The definition of TemplateTable at `offset`, or none. (A cache of the
  // last entries found in front of these lookups saved 13 instructions a
  // record but grew every chunk kept in a file's list by half a kilobyte,
  // 8 MiB on a 1 GiB log: not worth it.)
  const TemplateDefinitionData* FindTemplate(int32_t offset) const {
    auto it = TemplateTable.find(offset);
    return it == TemplateTable.end() ? nullptr : it->second;
  }
  // The entry of EmbeddedDefinitions at `offset`, or none.
  const DecodedDefinition* FindEmbedded(int32_t offset) const {
    auto it = EmbeddedDefinitions.find(offset);
    return it == EmbeddedDefinitions.end() ? nullptr : &it->second;
  }
  // Storage of the records kept in TemplateTable and StringTable.
  std::unique_ptr<Arena> arena = std::make_unique<Arena>(32768);
};

}  // namespace evtx
