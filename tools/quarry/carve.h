// Carving: finding chunks by their signature in raw data (disk images,
// memory dumps, damaged files) and printing their events.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "errors/error.h"
#include "evtx/format/chunk.h"
#include "tools/quarry/printer.h"
#include "tools/quarry/progress.h"

namespace quarry {

// Carves one path from byte `offset` on, processing at most `limit` chunks
// (0 or less: all). Offsets are announced as absolute positions. A path that
// cannot be opened ends the run with status 1. `progress`, when given, hears
// of each chunk's place and events.
void carveFile(const std::string& path, int64_t offset, int64_t limit, Printer& printer,
               Progress* progress = nullptr);

// Loads the chunk at absolute `offset` of `fd` with one 65536-byte read (a
// short read leaves zeros), validates its header, then parses its tables
// ignoring string table errors. An error comes back with the chunk as far as
// it was loaded; a chunk that could not be read or whose header is invalid
// has no event offsets.
std::pair<evtx::ChunkPtr, errors::Error> fetchChunkFromReader(int fd, int64_t offset);

}  // namespace quarry
