// A chunk's event stream: its records decoded in order by a chunk worker.
#include <memory>
#include <vector>

#include "evtx/format/chunk.h"
#include "evtx/format/event.h"
#include "evtx/pipeline/chunk_workers.h"
#include "log/log.h"

namespace evtx {

namespace {

// Events of a chunk handed to its queue at once.
constexpr size_t kEventRun = 32;

}  // namespace

datastructs::ChanPtr<SableMapPtr> Chunk::Events(std::shared_ptr<Chunk> chunk) {
  auto out = datastructs::MakeChan<SableMapPtr>(chunk->EventOffsets.size());
  RunChunkTask([chunk = std::move(chunk), out]() {
    const logging::LogSubject subject(chunk->Source ? std::string_view(*chunk->Source) : std::string_view());
    Arena eventArena(16384);
    ParseContext ctx;
    ctx.chunkArena = chunk->arena.get();
    ctx.eventArena = &eventArena;
    ctx.home = chunk.get();
    // Events are handed over in runs: one wake-up of the receiver a run.
    std::vector<SableMapPtr> run;
    run.reserve(kEventRun);
    size_t unconfirmed = 0;  // the next of chunk->Unconfirmed
    for (int32_t offset : chunk->EventOffsets) {
      ctx.cur = &eventArena;
      ctx.depth = 0;
      Event e = chunk->ParseEvent(offset);
      auto [map, err] = e.SableMap(*chunk, ctx);
      eventArena.Reset();
      // A record that damage may cover is kept only when it is what its
      // header says: a body overwritten with other bytes can still decode,
      // into an event that never was.
      if (unconfirmed < chunk->Unconfirmed.size() && chunk->Unconfirmed[unconfirmed] == offset) {
        ++unconfirmed;
        if (map && map->EventRecordID() != e.Header.ID) map.reset();
      }
      if (map && !err) run.push_back(std::move(map));
      if (run.size() == kEventRun) out->SendAll(run);
    }
    out->SendAll(run);
    out->Close();
  });
  return out;
}

}  // namespace evtx
