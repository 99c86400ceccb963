// A search for many literals at once that skips through the text: each look
// at two bytes tells how far the nearest possible end of a literal's first
// bytes can be, so a text is read in steps of about the shortest literal's
// length rather than byte by byte (Wu and Manber's method). ASCII case is
// folded on the fly: literals are given in lower case, the text as it is.
// It serves long sets of long literals (the texts rules need in an event's
// JSON form); sets with a literal shorter than kMinLength take LiteralSet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

class SkipSearch {
 public:
  static constexpr size_t kMinLength = 4;

  struct Literal {
    std::string text;  // in lower case, at least kMinLength bytes
    uint32_t value;
  };
  explicit SkipSearch(std::vector<Literal> literals);

  // Calls `found(ctx, value)` for the value of each literal found in
  // `text`, at each place, until it returns true; true when one did.
  bool EachFound(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const;

 private:
  static constexpr unsigned kBits = 14;
  static uint32_t Hash(unsigned char a, unsigned char b) { return ((uint32_t{a} << 6) ^ b) & ((1u << kBits) - 1); }

  std::vector<Literal> literals_;
  size_t shortest_ = 0;
  // How far the text may be skipped after a block that hashes so.
  std::vector<uint8_t> shift_;
  // The literals whose first `shortest_` bytes end in a block that hashes
  // so, as ranges of `byEnd_`.
  std::vector<uint32_t> start_;
  std::vector<uint32_t> byEnd_;
};

}  // namespace detect
