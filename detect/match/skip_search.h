// A search for many literals at once. Where the literals are few and long,
// it skips through the text: each look at two bytes tells how far the
// nearest possible end of a literal's first bytes can be, so a text is read
// in steps of about the shortest literal's length rather than byte by byte
// (Wu and Manber's method). Where they are many or short (the thousands of
// a process creation rule set, whose steps would be a byte or two), every
// place of the text is looked at instead, in a loop without a chain from one
// place to the next: the four bytes there, hashed, are looked up in a bitmap
// of four bytes of each literal, those the fewest other literals hold (so
// that "imphash=" or "\\windows\\" do not send every event's hashes or
// paths to dozens of comparisons). Either way a place that may hold a
// literal is looked up by its four bytes, and only the literals filed so are
// compared. Few literals, where the processor has AVX2, are looked for at 32
// places at once instead, by their first three bytes: each byte's halves
// look up which of eight groups of literals may have that byte there, and
// only places where one group may have all three are looked up (the filter
// of Hyperscan's "Teddy").
// ASCII case is folded on the fly: literals are given in lower case, the
// text as it is. It serves the texts rules need in an event's JSON form;
// sets with a literal shorter than kMinLength take LiteralSet.
#pragma once

#include <cstdint>
#include <memory>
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
  // `mayReadWide`: the Wide way may be taken (tests turn it off to try
  // the others on any processor).
  explicit SkipSearch(std::vector<Literal> literals, bool mayReadWide = true);

  // Calls `found(ctx, value)` for the value of each literal found in
  // `text`, at each place, until it returns true; true when one did.
  bool EachFound(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const;

  // How the text is read: skipping, place by place, or 32 places at once.
  enum class Way : uint8_t { Skip, Scan, Wide };
  Way How() const { return way_; }
  // Whether the processor can read 32 places at once (the Wide way).
  static bool CanReadWide();

 private:
  static constexpr unsigned kShiftBits = 13;
  static constexpr unsigned kFilterBits = 16;
  // Bytes as they are compared for the tables: with the case bit set, so
  // that both cases of a letter look alike (other bytes may come to look
  // like another byte: the literal itself is compared after).
  static uint32_t Block(unsigned char a, unsigned char b) { return (uint32_t{a} << 8 | b) | 0x2020; }
  static uint32_t ShiftHash(uint32_t block) { return (block * 0x9E3779B1u) >> (32 - kShiftBits); }
  static uint32_t FilterHash(uint32_t head) { return (head * 0x9E3779B1u) >> (32 - kFilterBits); }
  static uint32_t Head(const unsigned char* p);

  // The literals filed by the four bytes at `at` in `text` (looked alike),
  // each compared where its four bytes would stand at `at`: each one there
  // is reported.
  bool TryAt(std::string_view text, size_t at, bool (*found)(void*, uint32_t), void* ctx) const;
  // Each from place `from` on; Rest skips where it can, else scans.
  bool Skip(std::string_view text, size_t from, bool (*found)(void*, uint32_t), void* ctx) const;
  bool Rest(std::string_view text, size_t from, bool (*found)(void*, uint32_t), void* ctx) const;
  bool Scan(std::string_view text, size_t from, bool (*found)(void*, uint32_t), void* ctx) const;
  bool ReadWide(std::string_view text, bool (*found)(void*, uint32_t), void* ctx) const;

  struct Filed {
    Literal literal;
    uint32_t offset;  // of the four bytes it is filed by
  };
  std::vector<Filed> literals_;  // grouped by the four bytes they are filed by
  size_t shortest_ = 0;
  Way way_ = Way::Scan;
  bool skips_ = false;  // the skipping search serves (where Wide is not taken)
  // For the Wide way: for each of the first three bytes, by its low and by
  // its high half, the groups (a bit each) that have such a byte there;
  // each table twice, for both halves of a 32-byte register.
  struct Halves {
    alignas(32) uint8_t low[3][32];
    alignas(32) uint8_t high[3][32];
  };
  std::unique_ptr<Halves> halves_;
  // How far the text may be skipped after a block that hashes so.
  std::vector<uint8_t> shift_;
  // A bit for each FilterHash of the four bytes a literal is filed by (its
  // first four when the search skips).
  std::vector<uint64_t> filter_;
  // Those four bytes, each once, in a table probed from their FilterHash:
  // each with the range of `literals_` filed so.
  struct Group {
    uint32_t head = 0;
    uint32_t begin = 0;
    uint32_t end = 0;  // 0: an empty slot
  };
  std::vector<Group> groups_;
  uint32_t groupMask_ = 0;
};

}  // namespace detect
