// Two decimal digits at a time: numbers and times are written a pair of
// digits per table look-up rather than a division and a remainder per digit.
#pragma once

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

}  // namespace evtx
