// A chunk's event stream: its records decoded in order by a chunk worker.
#include <memory>
#include <vector>

#include "evtx/format/chunk.h"
#include "evtx/format/event.h"
#include "evtx/pipeline/chunk_workers.h"

namespace evtx {

namespace {

// Events of a chunk handed to its queue at once.
constexpr size_t kEventRun = 32;

}  // namespace

datastructs::ChanPtr<SableMapPtr> Chunk::Events(std::shared_ptr<Chunk> chunk) {
  auto out = datastructs::MakeChan<SableMapPtr>(chunk->EventOffsets.size());
  RunChunkTask([chunk = std::move(chunk), out]() {
    Arena eventArena(16384);
    ParseContext ctx;
    ctx.chunkArena = chunk->arena.get();
    ctx.eventArena = &eventArena;
    ctx.home = chunk.get();
    // Events are handed over in runs: one wake-up of the receiver a run.
    std::vector<SableMapPtr> run;
    run.reserve(kEventRun);
    for (int32_t offset : chunk->EventOffsets) {
      ctx.cur = &eventArena;
      ctx.depth = 0;
      Event e = chunk->ParseEvent(offset);
      auto [map, err] = e.SableMap(*chunk, ctx);
      eventArena.Reset();
      if (map && !err) run.push_back(std::move(map));
      if (run.size() == kEventRun) out->SendAll(run);
    }
    out->SendAll(run);
    out->Close();
  });
  return out;
}

}  // namespace evtx
