/*
 * Converts GUIDs and SIDs between text and the form stored in events, and encodes SYSTEMTIME. The
 * parse functions return nothing on bad text, while the mustParse variants go through them and
 * abort instead. A GUID is kept in stored byte order from the start, so its reordering happens in
 * parse() and toString(); a SID is kept as numbers and gets its byte layout in encode().
 */
#include "tests/support/types.h"

#include <cstdio>
#include <cstdlib>

namespace evtxwriter {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void badLiteral(const char* kind, std::string_view text) {
  std::fprintf(stderr, "evtxwriter: bad %s literal: %.*s\n", kind, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// Reads a decimal number at `pos`, advancing it; false when there is none or
// it exceeds `max`.
bool readDecimal(std::string_view text, size_t& pos, uint64_t max, uint64_t& out) {
  const size_t start = pos;
  out = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    out = out * 10 + static_cast<uint64_t>(text[pos] - '0');
    // Checked after each digit, so the number can't overflow: the largest max in use has 48 bits,
    // and ten times that still fits in 64. On failure `out` holds no usable value.
    if (out > max) return false;
    ++pos;
  }
  return pos > start;
}

}  // namespace

std::optional<Guid> Guid::parse(std::string_view text) {
  // Braces are dropped only as a pair; a single one leaves the wrong length and fails below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  // Digits in reading order, 32 of them, dashes at the usual places.
  uint8_t reading[16];
  size_t n = 0;
  // Takes two digits per round, the second skipped by the extra ++i. Each group has an even number
  // of digits, so a pair can't span a dash.
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int hi = hexDigit(text[i]);
    const int lo = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    reading[n++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  if (n != 16) return std::nullopt;
  // Reverses the first three groups: 54849625-5478-4994 is stored as 25 96 84 54 78 54 94 49.
  // toString() applies the same swaps to get back.
  static constexpr int kStoredFromReading[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  Guid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = reading[kStoredFromReading[i]];
  return g;
}

Guid Guid::mustParse(std::string_view text) {
  auto g = parse(text);
  if (!g) badLiteral("GUID", text);
  return *g;
}

std::string Guid::toString() const {
  char buf[40];
  const auto& b = bytes;
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return buf;
}

uint32_t Guid::data1() const { return readU32(bytes, 0); }

std::optional<Sid> Sid::parse(std::string_view text) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return std::nullopt;
  size_t pos = 2;
  uint64_t revision = 0, authority = 0;
  if (!readDecimal(text, pos, 255, revision)) return std::nullopt;
  if (pos >= text.size() || text[pos] != '-') return std::nullopt;
  ++pos;
  if (!readDecimal(text, pos, 0xFFFFFFFFFFFFULL, authority)) return std::nullopt;
  Sid sid;
  sid.revision = static_cast<uint8_t>(revision);
  sid.authority = authority;
  // No sub-authority at all is accepted ("S-1-5"), but a dash must be followed by a number, so
  // "S-1-5-" fails.
  while (pos < text.size()) {
    if (text[pos] != '-') return std::nullopt;
    ++pos;
    uint64_t sub = 0;
    if (!readDecimal(text, pos, 0xFFFFFFFFULL, sub)) return std::nullopt;
    sid.subAuthorities.push_back(static_cast<uint32_t>(sub));
  }
  // encode() stores the count in a single byte.
  if (sid.subAuthorities.size() > 255) return std::nullopt;
  return sid;
}

Sid Sid::mustParse(std::string_view text) {
  auto s = parse(text);
  if (!s) badLiteral("SID", text);
  return *s;
}

Bytes Sid::encode() const {
  Bytes out;
  putU8(out, revision);
  putU8(out, static_cast<uint8_t>(subAuthorities.size()));
  // Shifts from 40 down to 0 write the authority high byte first, unlike the sub-authorities.
  // S-1-5-18 becomes 01 01, 00 00 00 00 00 05, 12 00 00 00.
  for (int shift = 40; shift >= 0; shift -= 8) putU8(out, static_cast<uint8_t>(authority >> shift));
  for (uint32_t sub : subAuthorities) putU32(out, sub);
  return out;
}

std::string Sid::toString() const {
  std::string out = "S-" + std::to_string(revision) + "-" + std::to_string(authority);
  for (uint32_t sub : subAuthorities) out += "-" + std::to_string(sub);
  return out;
}

Bytes SysTime::encode() const {
  Bytes out;
  // This list sets the stored order, with dayOfWeek ahead of day; the result is 16 bytes.
  for (uint16_t f : {year, month, dayOfWeek, day, hour, minute, second, millisecond}) putU16(out, f);
  return out;
}

}  // namespace evtxwriter
