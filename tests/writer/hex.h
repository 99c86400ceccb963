// Hexadecimal literals for byte-level expectations.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"

namespace evtxwriter::testing {

// "0f 01 01 00" -> bytes; blanks are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  // Holds the first digit of a pair until the second arrives; -1 means none is waiting.
  int hi = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // Skips every character that is not a hex digit, not just blanks.
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  // A digit left without a partner is dropped, so "abc" gives only ab.
  return out;
}

// Bytes as "0f 01 01 00", for readable failure messages.
inline std::string toHex(std::span<const uint8_t> data) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

inline Bytes slice(std::span<const uint8_t> data, size_t at, size_t n) {
  // A range past the end is shortened, or empty when it starts there, so a wrong offset shows up
  // as a mismatch instead of an invalid read.
  if (at >= data.size()) return {};
  n = std::min(n, data.size() - at);
  return Bytes(data.begin() + at, data.begin() + at + n);
}

}  // namespace evtxwriter::testing
