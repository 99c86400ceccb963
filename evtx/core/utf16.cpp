#include "evtx/core/utf16.h"

#include <bit>
#include <cstring>

namespace evtx {

namespace {

// Writes the UTF-8 form of the units into dst (room for 3 bytes per unit);
// returns the number of bytes written.
size_t Encode(char* dst, const uint8_t* p, size_t n) {
  char* o = dst;
  for (size_t i = 0; i < n; ++i) {
    // Runs of ASCII, the common case, go four units at a time.
    while (std::endian::native == std::endian::little && i + 4 <= n) {
      uint64_t w;
      std::memcpy(&w, p + 2 * i, 8);
      if ((w & 0xFF80FF80FF80FF80ULL) != 0) break;
      o[0] = static_cast<char>(w);
      o[1] = static_cast<char>(w >> 16);
      o[2] = static_cast<char>(w >> 32);
      o[3] = static_cast<char>(w >> 48);
      o += 4;
      i += 4;
    }
    if (i >= n) break;
    const uint32_t c = UnitAt(p, i);
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    o = PutUTF8(o, CodePointAt(p, n, &i));
  }
  return static_cast<size_t>(o - dst);
}

}  // namespace

void AppendUTF16(std::string& out, const uint8_t* p, size_t units) {
  units = TrimTrailingZeroUnits(p, units);
  if (units == 0) return;
  const size_t old = out.size();
  out.resize(old + units * 3);
  const size_t n = Encode(out.data() + old, p, units);
  out.resize(old + n);
}

std::string_view UTF16ToArena(Arena& arena, const uint8_t* p, size_t units) {
  units = TrimTrailingZeroUnits(p, units);
  if (units == 0) return {};
  char* dst = static_cast<char*>(arena.Alloc(units * 3, 1));
  const size_t n = Encode(dst, p, units);
  return std::string_view(dst, n);
}

}  // namespace evtx
