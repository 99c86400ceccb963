// The chunk slots actually present in an event log file, whatever its
// header counts: a live log writes a new chunk before its header counts it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "evtx/format/chunk.h"

namespace evtx {

// A slot that begins with the chunk signature, and the chunk header in it.
struct ChunkSlot {
  int64_t offset = 0;
  ChunkHeader header;

  // Ordered by first record number, as a file's chunks are delivered.
  bool Less(const ChunkSlot& other) const { return header.NumFirstRecLog < other.header.NumFirstRecLog; }
};

// Every 64 KiB slot from `chunkDataOffset` to the end of the file open as
// `fd` whose first 8 bytes are the chunk signature, in file order, with its
// chunk header (read as zeros past the end of the file). A slot that does
// not begin with the signature (never written, or cut short before it) is
// passed over. One read of 128 bytes a slot; the error is that of a read
// that fails (not one that finds the file shorter).
std::pair<std::vector<ChunkSlot>, errors::Error> ReadChunkSlots(int fd, int64_t chunkDataOffset);

// The offsets of those slots alone.
std::vector<int64_t> ChunkSlots(int fd, int64_t chunkDataOffset);

}  // namespace evtx
