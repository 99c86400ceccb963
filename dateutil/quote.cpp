/*
 * Builds the quoted form byte by byte, without decoding UTF-8, so a multi-byte character becomes
 * several escapes.
 */
#include "dateutil/quote.h"

namespace dateutil {

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    // A plain char may be signed; unsigned, bytes from 0x80 up compare and shift correctly.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

}  // namespace dateutil
