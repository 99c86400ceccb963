// Where a file's chunks are, in the order their events are delivered.
#pragma once

#include <cstdint>
#include <vector>

#include "evtx/format/file.h"

namespace evtx {

// The offsets of every readable chunk header of `file` in ascending first
// record number, as File::OrderedChunks orders them (and with the same
// lines for slots that cannot be read), read by `readers` threads or
// through `share` alike. Only the offsets are kept: each header is let go
// on the thread that read it, so that a chunk decoded on another thread
// frees nothing into the reader's heap while the reader allocates there.
std::vector<int64_t> OrderedChunkOffsets(File& file, unsigned readers = 1, const File::ShareParts* share = nullptr);

}  // namespace evtx
