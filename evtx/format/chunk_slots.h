// The chunk slots actually present in an event log file, whatever its
// header counts: a live log writes a new chunk before its header counts it.
#pragma once

#include <cstdint>
#include <vector>

namespace evtx {

// Offsets of the 64 KiB slots from `chunkDataOffset` to the end of the file
// open as `fd` whose first 8 bytes are the chunk signature, in file order.
// A slot that does not begin with the signature (never written, or cut
// short before its signature) is passed over; so is every slot when the
// file cannot be read.
std::vector<int64_t> ChunkSlots(int fd, int64_t chunkDataOffset);

}  // namespace evtx
