// Substitution values written straight into JSON text, as the JSON form of
// their map value would write them, without making that value first.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "evtx/binxml/values.h"
#include "evtx/core/utf16.h"
#include "evtx/map/json_writer.h"

namespace evtx {

// A value of category Text as the escaped content of a JSON string (no
// quotes), or any other leaf as a JSON value of its own.
inline void PutValueText(json::JsonOut& out, const ValueRecord& v);
void PutValueJSON(json::JsonOut& out, const ValueRecord& v);

// UTF-16 code units (trailing zero units dropped) as escaped JSON string
// content: the same text as the UTF-8 conversion followed by the escaping.
void PutUTF16Body(json::JsonOut& out, const uint8_t* p, size_t units);
// The same written at o, which has room for 6 bytes a unit; returns the end.
inline char* WriteUTF16Body(char* o, const uint8_t* p, size_t units);
// WriteUTF16Body for any units; it only tries plain text inline.
char* WriteUTF16BodyAnyUnits(char* o, const uint8_t* p, size_t units);

#if defined(__SSE2__)
namespace plain_units {

// Whether the units whose bytes `units` holds (eight, or four in the low
// half) all stand as they are in JSON text; their bytes in `bytes`. Units
// above 0xFF saturate to 0xFF; every byte from 0x80 on compares below 0x20
// as a signed byte, as the control bytes do.
inline bool PlainUnits(__m128i units, unsigned mask, __m128i* bytes) {
  const __m128i b = _mm_packus_epi16(units, units);
  __m128i bad = _mm_cmplt_epi8(b, _mm_set1_epi8(0x20));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(b, _mm_set1_epi8('\\')));
  // '"' and '&' are the two bytes that are '&' with bit 2 set, '<' and '>'
  // the two that are '>' with bit 1 set.
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(0x04)), _mm_set1_epi8('&')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(0x02)), _mm_set1_epi8('>')));
  *bytes = b;
  return (static_cast<unsigned>(_mm_movemask_epi8(bad)) & mask) == 0;
}

inline bool PlainEight(const uint8_t* p, __m128i* bytes) {
  return PlainUnits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 0xFF, bytes);
}
inline bool PlainFour(const uint8_t* p, __m128i* bytes) {
  return PlainUnits(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), 0x0F, bytes);
}

}  // namespace plain_units
#endif

// Most strings of a log are plain ASCII of four units or more: written
// here, eight units at a time and the last eight overlapping (or two
// overlapping fours), without a call; anything else, or a group that is not
// plain, is left to WriteUTF16BodyAnyUnits, which writes it all again.
inline char* WriteUTF16Body(char* o, const uint8_t* p, size_t units) {
#if defined(__SSE2__)
  units = TrimTrailingZeroUnits(p, units);
  if (units >= 4 && units < 8) {
    __m128i head, tail;
    if (!plain_units::PlainFour(p, &head) || !plain_units::PlainFour(p + 2 * (units - 4), &tail)) {
      return WriteUTF16BodyAnyUnits(o, p, units);
    }
    const auto first = static_cast<uint32_t>(_mm_cvtsi128_si32(head)),
               last = static_cast<uint32_t>(_mm_cvtsi128_si32(tail));
    std::memcpy(o, &first, 4);
    std::memcpy(o + units - 4, &last, 4);
    return o + units;
  }
  if (units >= 8) {
    __m128i bytes;
    size_t i = 0;
    for (; i + 8 <= units; i += 8) {
      if (!plain_units::PlainEight(p + 2 * i, &bytes)) return WriteUTF16BodyAnyUnits(o, p, units);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), bytes);
    }
    if (i < units) {
      if (!plain_units::PlainEight(p + 2 * (units - 8), &bytes)) return WriteUTF16BodyAnyUnits(o, p, units);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + units - 8), bytes);
    }
    return o + units;
  }
#endif
  return WriteUTF16BodyAnyUnits(o, p, units);
}

// PutValueText for the kinds other than strings and unsigned numbers.
void PutOtherValueText(json::JsonOut& out, const ValueRecord& v);

// Strings and unsigned numbers make up most values: they are dispatched
// where the value is written.
inline void PutValueText(json::JsonOut& out, const ValueRecord& v) {
  switch (v.vkind) {
    case ValueKind::ValueString:
      if (v.len) PutUTF16Body(out, v.data, v.len);
      return;
    case ValueKind::ValueUInt8:
    case ValueKind::ValueUInt16:
    case ValueKind::ValueUInt32:
    case ValueKind::ValueUInt64: out.Commit(WriteUnsigned(out.Room(20), v.u)); return;
    default: PutOtherValueText(out, v); return;
  }
}

}  // namespace evtx
