/*
 * Puts text in double quotes and escapes what would not show plainly. Quote walks the bytes: ASCII
 * goes through one helper, and the rest is decoded as UTF-8, then copied unchanged or, for hidden
 * characters, written as a numeric escape. Bytes that do not decode are escaped one at a time, so
 * malformed text still gives a result.
 */
#include "args/quote.h"

#include <cstdint>

namespace args {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 character; width 0 means the byte at s[0] is not the
// start of a valid, shortest-form encoding of a character.
char32_t DecodeRune(std::string_view s, size_t* width) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  // Gives the six payload bits of a continuation byte, or -1 for another kind of byte or a
  // position past the end, so cut-off text is rejected without reading beyond it.
  auto cont = [&](size_t i) -> int {
    if (i >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  *width = 0;
  // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII. The bytes C3 A9
  // give (3 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    const int c1 = cont(1);
    if (c1 < 0) return 0;
    *width = 2;
    return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) return 0;
    const char32_t r = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
    // Refuses overlong forms and the surrogate range, which UTF-8 does not allow.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    *width = 3;
    return r;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return 0;
    const char32_t r = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
    // A lead byte of 0xF4 can still reach past the last code point, 0x10FFFF, so the upper bound
    // is needed too.
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    *width = 4;
    return r;
  }
  return 0;
}

// Characters above ASCII that are not shown as themselves. Unassigned code
// points are not tracked and count as printable.
bool IsPrintable(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x061C, 0x061C},   {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const Range& range : kHidden) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  return true;
}

void AppendHexDigits(std::string& out, uint32_t value, int digits) {
  // Highest digit first, padded with zeros: 0x1B with two digits gives "1b", 0xA gives "0a".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

void AppendASCII(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  // Control characters without a short escape, such as 0x1B, which becomes \x1b.
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    AppendHexDigits(out, c, 2);
    return;
  }
  out.push_back(static_cast<char>(c));
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendASCII(out, c);
      ++i;
      continue;
    }
    size_t width = 0;
    const char32_t r = DecodeRune(text.substr(i), &width);
    // Moves on by a single byte, so a valid character right after a bad byte is still recognised.
    if (width == 0) {
      out += "\\x";
      AppendHexDigits(out, c, 2);
      ++i;
      continue;
    }
    if (IsPrintable(r)) {
      out.append(text.substr(i, width));
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHexDigits(out, r, 4);
    } else {
      out += "\\U";
      AppendHexDigits(out, r, 8);
    }
    i += width;
  }
  out.push_back('"');
  return out;
}

}  // namespace args
