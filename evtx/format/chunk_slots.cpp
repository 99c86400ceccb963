#include "evtx/format/chunk_slots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "evtx/format/chunk.h"
#include "evtx/format/chunk_signature.h"

namespace evtx {

std::vector<int64_t> ChunkSlots(int fd, int64_t chunkDataOffset) {
  std::vector<int64_t> slots;
  struct stat st {};
  if (fd < 0 || chunkDataOffset < 0 || ::fstat(fd, &st) != 0) return slots;
  const int64_t end = static_cast<int64_t>(st.st_size);
  for (int64_t at = chunkDataOffset; at + static_cast<int64_t>(kChunkSignature.size()) <= end; at += ChunkSize) {
    char magic[kChunkSignature.size()];
    ssize_t got;
    do {
      got = ::pread(fd, magic, sizeof magic, at);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof magic)) continue;
    if (std::memcmp(magic, kChunkSignature.data(), sizeof magic) == 0) slots.push_back(at);
  }
  return slots;
}

}  // namespace evtx
