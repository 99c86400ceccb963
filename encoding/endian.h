// Byte orders of the fixed-layout decoder. The event log format is
// little-endian throughout; big-endian exists for completeness.
#pragma once

#include <cstdint>
#include <string_view>

namespace encoding {

// Holds just the chosen order. No length is checked, so callers must supply as many bytes as the
// width they read or write. Bytes are handled singly, which makes the host's own order and the
// pointer's alignment irrelevant.
class Endianness {
 public:
  static constexpr Endianness Little() { return Endianness(false); }
  static constexpr Endianness Big() { return Endianness(true); }

  constexpr bool IsBig() const { return big_; }
  constexpr std::string_view Name() const { return big_ ? "BigEndian" : "LittleEndian"; }

  constexpr uint16_t Uint16(const uint8_t* b) const {
    return big_ ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
  }
  constexpr uint32_t Uint32(const uint8_t* b) const {
    uint32_t v = 0;
    // The cast comes before the shift because a promoted int could not hold a high byte moved up
    // by 24 bits. Bytes 01 02 00 00 give 513 in little-endian and 0x01020000 in big-endian.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[i]) << shift(i, 4);
    return v;
  }
  constexpr uint64_t Uint64(const uint8_t* b) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[i]) << shift(i, 8);
    return v;
  }

  constexpr void PutUint16(uint8_t* b, uint16_t v) const {
    // The cast keeps the low eight bits: 0x1234 is stored as 12 34 in big-endian and 34 12 in
    // little-endian.
    for (int i = 0; i < 2; ++i) b[i] = static_cast<uint8_t>(v >> shift(i, 2));
  }
  constexpr void PutUint32(uint8_t* b, uint32_t v) const {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> shift(i, 4));
  }
  constexpr void PutUint64(uint8_t* b, uint64_t v) const {
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> shift(i, 8));
  }

  friend constexpr bool operator==(Endianness a, Endianness b) { return a.big_ == b.big_; }

 private:
  constexpr explicit Endianness(bool big) : big_(big) {}
  // Bit position of byte i in a group of `width` bytes.
  constexpr int shift(int i, int width) const { return 8 * (big_ ? width - 1 - i : i); }

  bool big_;
};

inline constexpr Endianness LittleEndian = Endianness::Little();
inline constexpr Endianness BigEndian = Endianness::Big();

}  // namespace encoding
