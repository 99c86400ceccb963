/*
 * Both lookups walk a snapshot of the chunk slots and use the record range in each chunk header,
 * so a chunk is fetched and parsed only when its range covers the wanted record.
 */
#include "evtx/pipeline/records.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "evtx/format/chunk_slots.h"
#include "evtx/format/event.h"

namespace evtx {

namespace {

// The file's mutex is held just for this read; callers loop over the returned vector unlocked.
std::vector<ChunkSlot> Slots(File& file) {
  std::lock_guard<std::mutex> lock(file.mutex());
  return ReadChunkSlots(file.fd(), file.Header.ChunkDataOffset).first;
}

}  // namespace

int64_t NewestRecordId(File& file) {
  int64_t newest = 0;
  for (const ChunkSlot& slot : Slots(file)) {
    const ChunkHeader& h = slot.header;
    // Ranges starting at 0 or below, or running backwards such as 5 to 3, don't count.
    if (h.FirstEventRecID > 0 && h.LastEventRecID >= h.FirstEventRecID) newest = std::max(newest, h.LastEventRecID);
  }
  return newest;
}

SableMapPtr FindRecord(File& file, int64_t recordId) {
  for (const ChunkSlot& slot : Slots(file)) {
    if (recordId < slot.header.FirstEventRecID || recordId > slot.header.LastEventRecID) continue;
    auto [chunk, err] = file.FetchChunk(slot.offset);
    if (err) continue;
    for (int32_t at : chunk->EventOffsets) {
      const Event e = chunk->ParseEvent(at);
      if (!e.IsValid() || e.Header.ID != recordId) continue;
      // Leaves the chunk only this record to convert. Replacing the list mid-loop works because
      // `at` is a copy and the function returns before the loop advances.
      chunk->EventOffsets.assign(1, at);
      auto events = Chunk::Events(std::move(chunk));
      std::optional<SableMapPtr> map = events->Recv();
      // The first match decides: without a map the result is null, and later slots aren't tried.
      return map ? std::move(*map) : nullptr;
    }
  }
  return nullptr;
}

}  // namespace evtx
