// The one conversion of UTF-16 code units (little-endian bytes as stored in a
// chunk) to UTF-8 text: surrogate pairs joined, unpaired surrogates become
// U+FFFD, trailing zero characters dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Copies the run of plain ASCII units from *i on, four at a time, to *o
// (which has room for them), moving both past it; `plain` tells which bytes
// stand as they are in the writer's text. Stops at the first group of four
// holding another unit, or fewer than four left.
inline void CopyPlainASCIIRun(const uint8_t* p, size_t n, const bool (&plain)[256], size_t* i, char** o) {
  while (*i + 4 <= n) {
    uint64_t w;
    std::memcpy(&w, p + 2 * *i, 8);
    if ((w & 0xFF80FF80FF80FF80ULL) != 0) return;
    const auto a = static_cast<unsigned char>(w), b = static_cast<unsigned char>(w >> 16),
               c = static_cast<unsigned char>(w >> 32), d = static_cast<unsigned char>(w >> 48);
    if (!(plain[a] && plain[b] && plain[c] && plain[d])) return;
    char* out = *o;
    out[0] = static_cast<char>(a);
    out[1] = static_cast<char>(b);
    out[2] = static_cast<char>(c);
    out[3] = static_cast<char>(d);
    *o = out + 4;
    *i += 4;
  }
}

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
