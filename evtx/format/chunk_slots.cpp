/*
 * Walks an open file in 64 KiB steps, reads up to 128 bytes at each and keeps the places that
 * begin with the chunk signature, together with their decoded header.
 */
#include "evtx/format/chunk_slots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "evtx/format/chunk_signature.h"

namespace evtx {

std::pair<std::vector<ChunkSlot>, errors::Error> ReadChunkSlots(int fd, int64_t chunkDataOffset) {
  std::vector<ChunkSlot> slots;
  struct stat st {};
  if (fd < 0 || chunkDataOffset < 0) return {std::move(slots), {}};
  if (::fstat(fd, &st) != 0) return {std::move(slots), errors::Error::New(std::string("stat: ") + std::strerror(errno))};
  const int64_t end = static_cast<int64_t>(st.st_size);
  const auto signatureSize = static_cast<int64_t>(kChunkSignature.size());
  for (int64_t at = chunkDataOffset; at + signatureSize <= end; at += ChunkSize) {
    // Zeroed afresh for each slot, so that header fields past the end of the file decode as zeros:
    // after a read of 20 bytes, those from byte 24 on are 0.
    uint8_t head[ChunkHeaderSize] = {};
    ssize_t got;
    do {
      got = ::pread(fd, head, sizeof head, at);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {std::move(slots), errors::Error::New(std::string("read: ") + std::strerror(errno))};
    if (got < signatureSize || std::memcmp(head, kChunkSignature.data(), kChunkSignature.size()) != 0) continue;
    ChunkSlot slot;
    slot.offset = at;
    DecodeChunkHeader(head, &slot.header);
    slots.push_back(slot);
  }
  return {std::move(slots), {}};
}

std::vector<int64_t> ChunkSlots(int fd, int64_t chunkDataOffset) {
  std::vector<int64_t> offsets;
  // A read error is dropped here; the caller gets the slots found before it.
  for (const ChunkSlot& slot : ReadChunkSlots(fd, chunkDataOffset).first) offsets.push_back(slot.offset);
  return offsets;
}

}  // namespace evtx
