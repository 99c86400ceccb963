#include "encoding/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace encoding {

namespace {

struct Range {
  char32_t lo, hi;
};

// Non-ASCII code points shown as escapes: controls, separators and spaces
// other than the ASCII blank, format characters, private use, surrogates,
// noncharacters and the wholly unassigned stretches of the code space.
// Unassigned points scattered inside used blocks are not listed (they print
// as they are). Sorted, not overlapping.
constexpr Range kUnprintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x1FFFE, 0x1FFFF},
    {0x2FA20, 0x2FFFF}, {0x323B0, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool isPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const Range* end = std::end(kUnprintable);
  const Range* it = std::lower_bound(std::begin(kUnprintable), end, r,
                                     [](const Range& range, char32_t v) { return range.hi < v; });
  return it == end || r < it->lo;
}

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at the start of s (not empty). Returns its
// length, or 0 when the first byte does not begin a valid sequence (overlong
// forms, surrogates and values above U+10FFFF are invalid).
size_t decodeRune(std::string_view s, char32_t& rune) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = at(0);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  size_t length;
  uint8_t lowest = 0x80, highest = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lowest = 0xA0;
    if (b0 == 0xED) highest = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lowest = 0x90;
    if (b0 == 0xF4) highest = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (at(1) < lowest || at(1) > highest) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!isContinuation(at(i))) return 0;
    rune = rune << 6 | (at(i) & 0x3F);
  }
  return length;
}

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

void appendEscaped(std::string& out, char32_t r, std::string_view raw) {
  if (r == '"' || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrintable(r)) {
    out += raw;
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x80) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

}  // namespace

std::string QuoteText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  while (!bytes.empty()) {
    char32_t rune = 0;
    const size_t width = decodeRune(bytes, rune);
    if (width == 0) {
      out += "\\x";
      appendHex(out, static_cast<uint8_t>(bytes[0]), 2);
      bytes.remove_prefix(1);
      continue;
    }
    appendEscaped(out, rune, bytes.substr(0, width));
    bytes.remove_prefix(width);
  }
  out += '"';
  return out;
}

}  // namespace encoding
