// Copies of a few dozen bytes, as an event's value lists are, without a call
// into the C library: for such sizes its checks cost more than the copy.
#pragma once

#include <cstddef>
#include <cstring>

namespace evtx {

// Copies n bytes, W <= n <= 2 * W, as a first and a last block of W bytes,
// both read before either is written.
template <size_t W>
inline void CopyOverlappingHalves(unsigned char* d, const unsigned char* s, size_t n) {
  unsigned char a[W], b[W];
  std::memcpy(a, s, W);
  std::memcpy(b, s + n - W, W);
  std::memcpy(d, a, W);
  std::memcpy(d + n - W, b, W);
}

// Copies n bytes from src to dst (which do not overlap): blocks of 16 and
// one last block overlapping the one before, or two overlapping halves of
// a smaller size.
inline void CopySmall(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (n >= 16) {
    if (n > 512) {
      std::memcpy(d, s, n);
      return;
    }
    unsigned char block[16];
    for (size_t i = 0; i + 16 < n; i += 16) {
      std::memcpy(block, s + i, 16);
      std::memcpy(d + i, block, 16);
    }
    std::memcpy(block, s + n - 16, 16);
    std::memcpy(d + n - 16, block, 16);
  } else if (n >= 8) {
    CopyOverlappingHalves<8>(d, s, n);
  } else if (n >= 4) {
    CopyOverlappingHalves<4>(d, s, n);
  } else if (n > 0) {
    const unsigned char first = s[0], middle = s[n / 2], end = s[n - 1];
    d[0] = first;
    d[n / 2] = middle;
    d[n - 1] = end;
  }
}

}  // namespace evtx
