// Event records: the 24-byte record header and the conversion of a record's
// Binary XML body into its event map.
#pragma once

#include <cstdint>
#include <utility>

#include "errors/error.h"
#include "evtx/binxml.h"
#include "evtx/sable.h"

namespace evtx {

constexpr int64_t EventHeaderSize = 24;

struct EventHeader {
  uint8_t Magic[4] = {};
  int32_t Size = 0;
  int64_t ID = 0;
  int64_t Timestamp = 0;

  errors::Error Validate() const;
};

// Decodes a record header field by field.
errors::Error DecodeEventHeader(encoding::MemReader& r, EventHeader* h);

struct Chunk;

struct Event {
  int64_t Offset = 0;
  EventHeader Header;

  bool IsValid() const { return !Header.Validate(); }
  // The event map of the record; `ctx` supplies the arenas.
  std::pair<SableMapPtr, errors::Error> SableMap(Chunk& chunk, ParseContext& ctx) const;
};

// "Error Invalid Event".
const errors::Error& ErrInvalidEvent();

}  // namespace evtx
