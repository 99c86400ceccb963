/*
 * Turns UTF-8 text into UTF-16 units, and those into little-endian bytes or a name hash. utf16()
 * walks the input through decodeUtf8(), which moves the index forward by at least one byte per
 * call, so the loop ends even on malformed text.
 */
#include "tests/support/text.h"

namespace evtxwriter {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` and advances `i`; malformed input yields
// U+FFFD and skips one byte.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  // The last byte needed is at i + extra. A final E2 82 lacks its third byte and gives two U+FFFD,
  // one for each byte.
  if (i + extra >= s.size()) {  // sequence cut off by the end of the text
    ++i;
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += extra + 1;
  // The index is already past the whole sequence, so ED A0 80 (U+D800) becomes one U+FFFD, not
  // three.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

}  // namespace

std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = decodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here and becomes D83D DE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

Bytes utf16Bytes(std::u16string_view units, bool terminator) {
  Bytes out;
  out.reserve(2 * units.size() + 2);
  for (char16_t u : units) putU16(out, static_cast<uint16_t>(u));
  if (terminator) putU16(out, 0);
  return out;
}

uint16_t nameHash(std::u16string_view units) {
  uint32_t h = 0;
  // Wrapping at 32 bits does no harm, as the low 16 bits are unaffected. "AB" gives 65 * 65599 +
  // 66 = 4264001, stored as 4161.
  for (char16_t u : units) h = h * 65599u + static_cast<uint16_t>(u);
  return static_cast<uint16_t>(h);
}

}  // namespace evtxwriter
