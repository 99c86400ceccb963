/*
 * Turns a chunk's bytes at a record offset into an event header, then the record's body into an
 * event map. ParseEvent fills the header and offset, ParseBody needs both to find and parse the
 * body, and FragmentEventMap converts the resulting fragment. Parse errors travel beside the
 * result, so a fragment or map can arrive together with an error.
 */
#include "evtx/format/event.h"

#include <cstddef>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "encoding/quote.h"
#include "evtx/core/settings.h"
#include "evtx/format/chunk.h"
#include "evtx/render/convert.h"
#include "log/log.h"

namespace evtx {

const errors::Error& ErrInvalidEvent() {
  static const errors::Error e = errors::Error::New("Error Invalid Event");
  return e;
}

// Meant for a header already found invalid: the last case is reached by elimination, so a good
// header would also be reported as too small. Size 65536 is too big, while 65535 passes that test.
errors::Error EventHeader::Invalidity() const {
  if (std::memcmp(Magic, "**\0\0", 4) != 0) {
    return errors::Error::New("Bad event magic " +
                              encoding::QuoteText(std::string_view(reinterpret_cast<const char*>(Magic), 4)));
  }
  if (Size >= 65536) return errors::Error::New("Too big event");
  return errors::Error::New("Too small event");
}

// The first failed read skips the rest, leaving the fields already read filled in.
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
  // The usual case, the whole header in the chunk, read in place.
  if (offset >= 0 && offset + EventHeaderSize <= static_cast<int64_t>(Data.size())) {
    const uint8_t* p = Data.data() + offset;
    e.Offset = offset;
    // The header's fields lie as in the record: copied at once, in wide
    // stores, which the reads of its fields can be served from.
    static_assert(sizeof(EventHeader) == EventHeaderSize && offsetof(EventHeader, Size) == 4 &&
                  offsetof(EventHeader, ID) == 8 && offsetof(EventHeader, Timestamp) == 16 &&
                  std::is_trivially_copyable_v<EventHeader>);
    std::memcpy(static_cast<void*>(&e.Header), p, EventHeaderSize);
    return e;
  }
  // Reached for a negative offset or a header cut off by the end of Data: with 65536 bytes, 65512
  // is the last offset read in place.
  encoding::MemReader r(Data.data(), Data.size());
  if (r.Seek(offset)) return Event{};
  e.Offset = offset;
  // A fresh Event is returned so that no half-read header gets out.
  if (DecodeEventHeader(r, &e.Header)) return Event{};
  return e;
}

std::pair<const Fragment*, errors::Error> Event::ParseBody(Chunk& chunk, ParseContext& ctx) const {
  if (!Header.Valid()) return {nullptr, ErrInvalidEvent()};
  encoding::MemReader r(chunk.Data.data(), chunk.Data.size(), Offset + EventHeaderSize);
  ParseResult res = ParseFromFragment(ctx, r, &chunk, false);
  // End of input is kept out of the log but still returned to the caller.
  if (res.err && !errors::IsEOF(res.err)) LogError(res.err);
  if (res.element != nullptr && res.element->kind == Kind::Fragment) {
    return {static_cast<const Fragment*>(res.element), std::move(res.err)};
  }
  return {nullptr, std::move(res.err)};
}

SableMapPtr FragmentEventMap(const Fragment& f, Chunk& chunk, int64_t recordID) {
  if (RenderInWorkers) return RenderedSableMap(f, chunk, recordID);
  SableMapPtr map = FragmentSableMap(f, &chunk.ConversionLeft);
  // A map the selection rejects becomes null without an error, so null alone does not mean
  // failure.
  if (map != nullptr && Selection != nullptr && !SelectionKeeps(*map)) map.reset();
  return map;
}

std::pair<SableMapPtr, errors::Error> Event::SableMap(Chunk& chunk, ParseContext& ctx) const {
  auto [fragment, err] = ParseBody(chunk, ctx);
  if (fragment == nullptr) return {nullptr, std::move(err)};
  return {FragmentEventMap(*fragment, chunk, Header.ID), std::move(err)};
}

}  // namespace evtx
