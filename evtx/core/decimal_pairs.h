// Two decimal digits at a time: numbers and times are written a pair of
// digits per table look-up rather than a division and a remainder per digit.
#pragma once

#include <cstdint>
#include <cstring>

namespace evtx {

// "00" to "99".
struct DecimalPairs {
  char pair[100][2];
  constexpr DecimalPairs() : pair() {
    for (int i = 0; i < 100; ++i) {
      pair[i][0] = static_cast<char>('0' + i / 10);
      pair[i][1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DecimalPairs kDecimalPairs;

// The two digits of v (below 100) written at o; returns the end.
inline char* WritePair(char* o, unsigned v) {
  std::memcpy(o, kDecimalPairs.pair[v], 2);
  return o + 2;
}

// The two digits of v (below 100) as a number whose low byte is the first:
// pairs put together in a register are stored at once, and read back
// without waiting for byte-wise stores.
inline uint64_t PairBits(unsigned v) {
  uint16_t bits;
  std::memcpy(&bits, kDecimalPairs.pair[v], 2);
  return bits;
}

}  // namespace evtx
