/*
 * Turns the records of a chunk into event maps on a chunk worker and hands them to the receiver
 * through a queue. For each listed offset the header is decoded, the body behind it parsed, and
 * the resulting fragment rendered or converted. The records of one chunk are handled one after
 * another and share a parse context, an event arena and the chunk's conversion budget.
 */
#include "evtx/event.h"

#include <cstring>
#include <thread>
#include <vector>

#include "encoding/quote.h"
#include "evtx/chunk.h"
#include "evtx/chunk_workers.h"
#include "evtx/convert.h"
#include "evtx/settings.h"
#include "log/log.h"

namespace evtx {

const errors::Error& ErrInvalidEvent() {
  static const errors::Error e = errors::Error::New("Error Invalid Event");
  return e;
}

errors::Error EventHeader::Invalidity() const {
  if (std::memcmp(Magic, "**\0\0", 4) != 0) {
    return errors::Error::New("Bad event magic " +
                              encoding::QuoteText(std::string_view(reinterpret_cast<const char*>(Magic), 4)));
  }
  if (Size >= 65536) return errors::Error::New("Too big event");
  // Any size under 65536 ends up here, even a good one such as 100, so this may be called only for
  // a header already found invalid.
  return errors::Error::New("Too small event");
}

errors::Error DecodeEventHeaderSlowly(encoding::MemReader& r, EventHeader* h) {
  errors::Error err = r.ReadBytes(h->Magic, 4);
  if (!err) err = r.Read(h->Size);
  if (!err) err = r.Read(h->ID);
  if (!err) err = r.Read(h->Timestamp);
  return err;
}

Event Chunk::ParseEvent(int64_t offset) const {
  Event e;
  if (offset > Header.OffsetLastRec) return e;
  encoding::MemReader r(Data.data(), Data.size());
  if (r.Seek(offset)) return Event{};
  e.Offset = offset;
  if (DecodeEventHeader(r, &e.Header)) return Event{};
  return e;
}

std::pair<SableMapPtr, errors::Error> Event::SableMap(Chunk& chunk, ParseContext& ctx) const {
  if (!Header.Valid()) return {nullptr, ErrInvalidEvent()};
  encoding::MemReader r(chunk.Data.data(), chunk.Data.size(), Offset + EventHeaderSize);
  ParseResult res = Parse(ctx, r, &chunk, false);
  if (res.err && !errors::IsEOF(res.err)) LogError(res.err);
  if (res.element != nullptr && res.element->kind == Kind::Fragment) {
    const auto& f = *static_cast<const Fragment*>(res.element);
    if (RenderInWorkers) return {RenderedSableMap(f, chunk), res.err};
    SableMapPtr map = FragmentSableMap(f, &chunk.ConversionLeft);
    // A map the selection rejects becomes null without an error, and Events then passes over the
    // record.
    if (map != nullptr && Selection != nullptr && !SelectionKeeps(*map)) map.reset();
    return {std::move(map), res.err};
  }
  return {nullptr, res.err};
}

namespace {

// Events of a chunk handed to its queue at once.
constexpr size_t kEventRun = 32;

}  // namespace

datastructs::ChanPtr<SableMapPtr> Chunk::Events(std::shared_ptr<Chunk> chunk) {
  // The number of offsets is read before the lambda below takes the chunk over by move.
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
      // The arena's memory is reused for the next record, so the finished map must hold nothing
      // that points into it.
      eventArena.Reset();
      if (map && !err) run.push_back(std::move(map));
      if (run.size() == kEventRun) out->SendAll(run);
    }
    // Sends what is left below a full run: 70 maps go out as 32, 32 and 6.
    out->SendAll(run);
    out->Close();
  });
  return out;
}

}  // namespace evtx
