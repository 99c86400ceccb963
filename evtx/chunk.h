// A 64 KiB chunk of an event log file: its header, its string and template
// tables and the offsets of its event records.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "datastructs/chan.h"
#include "datastructs/default_init_allocator.h"
#include "encoding/reader.h"
#include "errors/error.h"
#include "evtx/arena.h"
#include "evtx/binxml.h"
#include "evtx/convert.h"
#include "evtx/plan_cache.h"
#include "evtx/render_plan.h"
#include "evtx/sable.h"

namespace evtx {

constexpr int64_t ChunkSize = 65536;
constexpr int64_t ChunkHeaderSize = 128;
constexpr int sizeStringBucket = 64;
constexpr int sizeTemplateBucket = 32;

struct ChunkHeader {
  uint8_t Magic[8] = {};
  int64_t NumFirstRecLog = 0;
  int64_t NumLastRecLog = 0;
  int64_t FirstEventRecID = 0;
  int64_t LastEventRecID = 0;
  int32_t SizeHeader = 0;
  int32_t OffsetLastRec = 0;
  int32_t Freespace = 0;
  uint32_t CheckSum = 0;

  errors::Error Validate() const;
};

// Decodes the 56 bytes of a chunk header (always present in `Data`).
void DecodeChunkHeader(const uint8_t* p, ChunkHeader* h);

struct Event;

// A chunk's bytes: sized without zero-filling, as they are read over at once.
using ChunkBytes = std::vector<uint8_t, datastructs::DefaultInitAllocator<uint8_t>>;

struct Chunk {
  int64_t Offset = 0;
  ChunkHeader Header;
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
  std::vector<int32_t> EventOffsets;
  ChunkBytes Data;
  // Reads the whole chunk at offset into Data; bytes past the end of the
  // file read as zeros. Returns what pread returned (-1 with errno set).
  ssize_t ReadBytes(int fd, int64_t offset);
  // Storage of the records kept in TemplateTable and StringTable.
  std::unique_ptr<Arena> arena = std::make_unique<Arena>(32768);
  // What converting the chunk's events may still produce (see
  // FragmentSableMap): all of them are kept until delivered.
  int64_t ConversionLeft = ChunkConversionBudget();
  // The render plans of the chunk's definitions (see render_plan.h).
  std::vector<std::unique_ptr<PlanEntry>> Plans;
  // What the chunk's definitions may still keep of the keys that find
  // their plans among all chunks' (see plan_cache.h).
  int64_t PlanKeyBytesLeft = ChunkPlanKeyBudget();

  bool Less(const Chunk& other) const { return Header.NumFirstRecLog < other.Header.NumFirstRecLog; }

  errors::Error ParseStringTable(encoding::MemReader& r);
  errors::Error ParseTemplateTable(encoding::MemReader& r);
  errors::Error ParseEventOffsets(encoding::MemReader& r);
  // Decodes Header from the reader (the monitor profile's way).
  void ParseChunkHeader(encoding::MemReader& r);

  // The record header at `offset` (an empty Event past OffsetLastRec).
  Event ParseEvent(int64_t offset) const;

  // The chunk's event maps in record order, made by a chunk worker (see
  // chunk_workers.h) that owns the chunk until done; the queue is closed
  // after the last one.
  static datastructs::ChanPtr<SableMapPtr> Events(std::shared_ptr<Chunk> chunk);
};

using ChunkPtr = std::shared_ptr<Chunk>;

// The string at `offset` of a chunk reader; the reader's position is kept.
errors::Error StringAt(encoding::MemReader& r, Arena& arena, int64_t offset, Name* out);

// Parses the tables and record offsets of a chunk whose Data and Header are
// filled, from SizeHeader on. `keepStringErrors` ignores string table errors
// (the carving loader's way).
errors::Error ParseChunkTables(Chunk& c, bool ignoreStringTableError);

}  // namespace evtx
