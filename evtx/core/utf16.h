// The one conversion of UTF-16 code units (little-endian bytes as stored in a
// chunk) to UTF-8 text: surrogate pairs joined, unpaired surrogates become
// U+FFFD, trailing zero characters dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "evtx/core/arena.h"

namespace evtx {

// Appends the text of `units` code units stored at p.
void AppendUTF16(std::string& out, const uint8_t* p, size_t units);

// The text, stored in the arena.
std::string_view UTF16ToArena(Arena& arena, const uint8_t* p, size_t units);

// The number of code units left once trailing zero units are dropped.
inline size_t TrimTrailingZeroUnits(const uint8_t* p, size_t units) {
  while (units > 0 && p[2 * units - 2] == 0 && p[2 * units - 1] == 0) --units;
  return units;
}

// The steps shared by every writer of converted text.
inline uint32_t UnitAt(const uint8_t* p, size_t i) { return static_cast<uint32_t>(p[2 * i] | (p[2 * i + 1] << 8)); }

// The code point of the unit at *i, one of U+0080 and up: a surrogate pair
// whole (*i then stands on its second unit), an unpaired surrogate U+FFFD.
inline uint32_t CodePointAt(const uint8_t* p, size_t n, size_t* i) {
  const uint32_t c = UnitAt(p, *i);
  if (c < 0xD800 || c >= 0xE000) return c;
  if (c < 0xDC00 && *i + 1 < n) {
    const uint32_t lo = UnitAt(p, *i + 1);
    if (lo >= 0xDC00 && lo < 0xE000) {
      ++*i;
      return 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
    }
  }
  return 0xFFFD;
}

// Writes a code point from U+0080 up as UTF-8; returns the end.
inline char* PutUTF8(char* o, uint32_t c) {
  if (c < 0x800) {
    *o++ = static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (c >> 12));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (c >> 18));
    *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  *o++ = static_cast<char>(0x80 | (c & 0x3F));
  return o;
}

}  // namespace evtx
