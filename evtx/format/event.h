// Event records: the 24-byte record header and the conversion of a record's
// Binary XML body into its event map.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "errors/error.h"
#include "evtx/binxml/binxml.h"
#include "evtx/map/sable.h"

namespace evtx {

constexpr int64_t EventHeaderSize = 24;

struct EventHeader {
  uint8_t Magic[4] = {};
  int32_t Size = 0;
  int64_t ID = 0;
  int64_t Timestamp = 0;

  bool Valid() const {
    uint32_t magic;
    std::memcpy(&magic, Magic, 4);
    return magic == 0x00002A2A && Size < 65536 && Size >= 24;
  }
  // Every record header is checked and nearly all pass: the error is made
  // only for one that does not.
  errors::Error Validate() const { return Valid() ? errors::Error() : Invalidity(); }

 private:
  // What is wrong with a header that is not Valid().
  errors::Error Invalidity() const;
};

// Decodes a record header field by field.
errors::Error DecodeEventHeaderSlowly(encoding::MemReader& r, EventHeader* h);
// The same, the usual case (a whole header in the stream) without a call.
inline errors::Error DecodeEventHeader(encoding::MemReader& r, EventHeader* h) {
  if (const uint8_t* p = r.Take(EventHeaderSize)) {
    std::memcpy(h->Magic, p, 4);
    std::memcpy(&h->Size, p + 4, 4);
    std::memcpy(&h->ID, p + 8, 8);
    std::memcpy(&h->Timestamp, p + 16, 8);
    return {};
  }
  return DecodeEventHeaderSlowly(r, h);
}

struct Chunk;

struct Event {
  int64_t Offset = 0;
  EventHeader Header;

  bool IsValid() const { return !Header.Validate(); }
  // The record's body parsed into `ctx`'s arenas: its fragment, if the body
  // is one, and the parser's error; a parse error other than the end of
  // data is logged. No fragment and ErrInvalidEvent for an invalid header.
  std::pair<const Fragment*, errors::Error> ParseBody(Chunk& chunk, ParseContext& ctx) const;
  // The event map of the record; `ctx` supplies the arenas.
  std::pair<SableMapPtr, errors::Error> SableMap(Chunk& chunk, ParseContext& ctx) const;
};

// The event map of a parsed fragment of record `recordID`, the way the
// process's settings ask for it (rendered in the workers or not; none when
// the selection leaves it out); it takes from the chunk's conversion budget.
SableMapPtr FragmentEventMap(const Fragment& f, Chunk& chunk, int64_t recordID);

// "Error Invalid Event".
const errors::Error& ErrInvalidEvent();

}  // namespace evtx
