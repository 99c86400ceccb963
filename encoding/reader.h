// In-memory byte stream with a position, the reader every parser of a chunk
// works on. Reads that run out of data return the end-of-data error when not
// one byte was available and the partial-data error when some were (the
// available bytes are then consumed, as a short read would).
#pragma once

#include <cstdint>
#include <bit>
#include <cstring>
#include <type_traits>

#include "errors/error.h"

namespace encoding {

// Error of a seek to a negative position.
const errors::Error& ErrNegativePosition();

class MemReader {
 public:
  MemReader() = default;
  MemReader(const uint8_t* data, size_t size, int64_t pos = 0) : data_(data), size_(static_cast<int64_t>(size)), pos_(pos) {}

  const uint8_t* data() const { return data_; }
  int64_t size() const { return size_; }
  int64_t Pos() const { return pos_; }
  int64_t Remaining() const { return pos_ >= size_ ? 0 : size_ - pos_; }

  // Absolute move; a position past the end is allowed (reads then fail).
  errors::Error Seek(int64_t abs) {
    if (abs < 0) return ErrNegativePosition();
    pos_ = abs;
    return {};
  }
  errors::Error SeekRel(int64_t delta) { return Seek(pos_ + delta); }

  // Reads n bytes into dst.
  errors::Error ReadBytes(void* dst, int64_t n) {
    if (n <= 0) return {};
    const int64_t avail = Remaining();
    if (avail <= 0) return errors::EOFError();
    if (avail < n) {
      std::memcpy(dst, data_ + pos_, static_cast<size_t>(avail));
      pos_ = size_;
      return errors::UnexpectedEOFError();
    }
    std::memcpy(dst, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return {};
  }

  // A little-endian integer or IEEE 754 number. On failure `out` keeps its value.
  template <class T>
  errors::Error Read(T& out) {
    static_assert(std::is_arithmetic_v<T>);
    const int64_t avail = Remaining();
    if (avail >= static_cast<int64_t>(sizeof(T))) {
      std::memcpy(&out, data_ + pos_, sizeof(T));  // the host is little-endian
      pos_ += sizeof(T);
      return {};
    }
    if (avail <= 0) return errors::EOFError();
    pos_ = size_;
    return errors::UnexpectedEOFError();
  }

  // Pointer to the next n bytes without consuming them, or nullptr.
  const uint8_t* Peek(int64_t n) const { return Remaining() >= n ? data_ + pos_ : nullptr; }
  // Pointer to the next n bytes, consumed; nullptr, consuming nothing, when
  // fewer remain.
  const uint8_t* Take(int64_t n) {
    if (Remaining() < n) return nullptr;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};

static_assert(std::endian::native == std::endian::little, "little-endian host required");

}  // namespace encoding
