// A 64 KiB chunk of an event log file: its header, its string and template
// tables and the offsets of its event records.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "datastructs/chan.h"
#include "datastructs/default_init_allocator.h"
#include "encoding/reader.h"
#include "errors/error.h"
#include "evtx/binxml/binxml.h"
#include "evtx/map/sable.h"
#include "evtx/render/chunk_rendering.h"
#include "log/log.h"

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

// Memory that begins a cache line: the kernel copies a chunk out of the
// page cache markedly faster to such an address than to one off it (the
// 16 bytes the allocator aligns to), and a chunk is copied whole.
template <class T>
struct LineAlignedAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  LineAlignedAllocator() = default;
  template <class U>
  LineAlignedAllocator(const LineAlignedAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, kAlign); }
  template <class U>
  bool operator==(const LineAlignedAllocator<U>&) const noexcept {
    return true;
  }
};

// A chunk's bytes: sized without zero-filling, as they are read over at once.
using ChunkBytes = std::vector<uint8_t, datastructs::DefaultInitAllocator<uint8_t, LineAlignedAllocator<uint8_t>>>;

struct Chunk : ChunkRendering {
  ChunkHeader Header;
  std::vector<int32_t> EventOffsets;
  ChunkBytes Data;
  // Bytes that ParseEventOffsets stepped over, one at a time, because no
  // valid record header stood there: damage between records.
  int32_t DamagedBytes = 0;
  // The listed records, ascending, whose end does not repeat their size
  // and after which damage begins: the damage may cover their body. The
  // event stream keeps such a record only when its body carries the
  // identifier of its header.
  std::vector<int32_t> Unconfirmed;
  // The file the chunk was read from, named at the front of the warning and
  // error lines written while its events are decoded; none names nothing.
  std::shared_ptr<const std::string> Source;
  // Reads the whole chunk at offset into Data; bytes past the end of the
  // file read as zeros. Returns what pread returned (-1 with errno set).
  ssize_t ReadBytes(int fd, int64_t offset);

  bool Less(const Chunk& other) const { return Header.NumFirstRecLog < other.Header.NumFirstRecLog; }

  errors::Error ParseStringTable(encoding::MemReader& r);
  errors::Error ParseTemplateTable(encoding::MemReader& r);
  // Lists the record offsets up to OffsetLastRec. Where no valid record
  // header stands, the bytes are stepped over one at a time (counted in
  // DamagedBytes) until one does, and the record found there is listed
  // too, so that damage costs only the bytes it covers. Among damaged bytes
  // a header counts only when the record's end repeats its size.
  errors::Error ParseEventOffsets(encoding::MemReader& r);
  // Decodes Header from the reader (the monitor profile's way).
  void ParseChunkHeader(encoding::MemReader& r);

  // The record header at `offset` (an empty Event past OffsetLastRec).
  Event ParseEvent(int64_t offset) const;

  // The chunk's event maps in record order, made by a chunk worker (see
  // chunk_workers.h) that owns the chunk until done; the queue is closed
  // after the last one. With `held`, the lines the worker writes meanwhile
  // are kept there, complete once the queue is closed.
  static datastructs::ChanPtr<SableMapPtr> Events(std::shared_ptr<Chunk> chunk,
                                                  std::shared_ptr<struct HeldLines> held = nullptr);
};

// Log lines kept back by the thread that made them (logging::HoldLines), to
// be written in their place by the thread that delivers its results.
struct HeldLines final : logging::LineHolder {
  std::vector<std::string> lines;
  void Hold(std::string line) override { lines.push_back(std::move(line)); }
  void WriteAll() const {
    for (const std::string& line : lines) logging::WriteHeldLine(line);
  }
};

using ChunkPtr = std::shared_ptr<Chunk>;

// Parses the tables and record offsets of a chunk whose Data and Header are
// filled, from SizeHeader on. `keepStringErrors` ignores string table errors
// (the carving loader's way).
errors::Error ParseChunkTables(Chunk& c, bool ignoreStringTableError);

}  // namespace evtx
