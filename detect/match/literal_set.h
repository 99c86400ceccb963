// The substring literals of an item's values searched for in one pass over
// the text, for items with many of them (`CommandLine|contains:` lists of
// dozens): filters on the bytes of the text say where a literal may start
// (a table of first bytes for literals of one byte, a hashed bitmap of the
// first two or three bytes for longer ones), and only there are literals
// compared. A pass costs about the same whatever the number of literals,
// where a substring search per literal costs about 40 ns each on a command
// line (figures in bench/match_bench).
//
// (Vectorscan would be faster still, but the packaged release misses
// matches: bench/match_bench counts them.)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

class LiteralSet {
 public:
  struct Literal {
    std::string text;  // not empty, in the normal form the texts will be in
    uint32_t value;    // the index of the value it stands for
  };
  // From this many literals on, one pass beats a search per literal.
  static constexpr size_t kMinLiterals = 6;

  explicit LiteralSet(std::vector<Literal> literals);

  // Calls `found(ctx, value)` for the value of each literal found in
  // `text`, at each place, until it returns true; true when one did.
  bool EachFound(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const;

  // Whether one of the literals is in `text`.
  bool AnyIn(std::string_view text) const;
  // Clears the bit of each value (below 64) one of whose literals is in
  // `text` from `pending`; true when none is left.
  bool ClearFound(std::string_view text, uint64_t* pending) const;

 private:
  // Literals whose first `width` bytes hash alike, kept sorted by hash.
  template <size_t kBits>
  struct Tier {
    std::vector<Literal> literals;
    std::vector<uint32_t> hashes;
    std::array<uint64_t, (size_t{1} << kBits) / 64> bitmap{};
    bool Has(uint32_t h) const { return bitmap[h / 64] & (uint64_t{1} << (h % 64)); }
  };
  static uint32_t Hash2(const unsigned char* p) { return ((uint32_t{p[0]} << 4) ^ p[1]) & 0xFFF; }
  static uint32_t Hash3(const unsigned char* p) {
    return ((uint32_t{p[0]} << 8) ^ (uint32_t{p[1]} << 4) ^ p[2] ^ (uint32_t{p[0]} >> 2)) & 0x3FFF;
  }
  // Calls `found(value)` for each literal at each place until it returns true.
  template <typename Found>
  bool Scan(std::string_view text, Found&& found) const;
  template <typename Found, typename TierT>
  static bool TryTier(const TierT& tier, uint32_t h, const unsigned char* at, size_t left, Found& found);

  std::array<std::vector<uint32_t>, 256> singles_;  // one-byte literals' values, by byte
  Tier<12> doubles_;                                // two-byte literals, by Hash2
  Tier<14> longer_;                                 // the rest, by Hash3 of their first three bytes
  bool anySingle_ = false;
};

}  // namespace detect
