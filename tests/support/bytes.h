// Little-endian byte buffer helpers shared by the EVTX writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace evtxwriter {

using Bytes = std::vector<uint8_t>;

inline void putU8(Bytes& out, uint8_t v) { out.push_back(v); }

inline void putU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void putU32(Bytes& out, uint32_t v) {
  // Low byte first: 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void putU64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void putBytes(Bytes& out, std::span<const uint8_t> data) {
  // data must not view out itself, because insert may not take its range from the vector it grows.
  out.insert(out.end(), data.begin(), data.end());
}

// Writers at a fixed index; the buffer grows when the index lies past its end.
inline void patchBytes(Bytes& out, size_t at, std::span<const uint8_t> data) {
  // A gap between the old end and the index is filled with zeros: 2 bytes written at 6 into a
  // 4-byte buffer leave 8 bytes, with 4 and 5 zero.
  if (out.size() < at + data.size()) out.resize(at + data.size(), 0);
  for (size_t i = 0; i < data.size(); ++i) out[at + i] = data[i];
}

inline void patchU16(Bytes& out, size_t at, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  patchBytes(out, at, b);
}

inline void patchU32(Bytes& out, size_t at, uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  patchBytes(out, at, b);
}

inline void patchU64(Bytes& out, size_t at, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  patchBytes(out, at, b);
}

// Readers for tests; bytes past the end read as zero.
inline uint64_t readLE(std::span<const uint8_t> in, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    // A missing byte adds nothing: reading width 2 from the single byte 0x34 gives 0x0034. width
    // must not exceed 8, since a shift by 64 bits or more is undefined.
    if (at + i < in.size()) v |= static_cast<uint64_t>(in[at + i]) << (8 * i);
  }
  return v;
}
inline uint16_t readU16(std::span<const uint8_t> in, size_t at) {
  // With width 2 the value is at most 0xFFFF, so the cast loses nothing.
  return static_cast<uint16_t>(readLE(in, at, 2));
}
inline uint32_t readU32(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint32_t>(readLE(in, at, 4));
}
inline uint64_t readU64(std::span<const uint8_t> in, size_t at) { return readLE(in, at, 8); }

}  // namespace evtxwriter
