// A search for the few literals too short for SkipSearch (one to three
// bytes: "3", "10", "c$"), for the texts rules need in an event's JSON form:
// each place of the text is looked up by its byte, folded, in a table of the
// literals' first bytes, and only the literals that start so are compared.
// It reads the text as it is, folding ASCII case on the fly (literals are
// given in lower case), so no folded copy of each event's text is made.
// Where the processor has AVX2 and the literals start with few bytes, 32
// places are looked at once for those bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

class ShortLiterals {
 public:
  struct Literal {
    std::string text;  // in lower case, not empty
    uint32_t value;
  };
  explicit ShortLiterals(std::vector<Literal> literals);

  // Calls `found(ctx, value)` for the value of each literal found in
  // `text`, at each place, until it returns true; true when one did.
  bool EachFound(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const;

  // Whether the processor can look at 32 places at once.
  static bool CanReadWide();

 private:
  // Up to this many first bytes are looked for at once.
  static constexpr size_t kMostWideFirsts = 8;
  // From place `from` on, one place at a time.
  bool EachFoundFrom(std::string_view text, size_t from, bool (*found)(void* ctx, uint32_t value), void* ctx) const;
  bool EachFoundWide(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const;
  // The literals that start at `at`, reported.
  bool TryAt(std::string_view text, size_t at, bool (*found)(void* ctx, uint32_t value), void* ctx) const;

  std::vector<Literal> literals_;  // by first byte
  // The literals that start with each byte: from start_[b] to start_[b + 1].
  std::array<uint16_t, 257> start_{};
  // The first bytes, with the case bit set (as the wide look compares the
  // text's), each once; none when there are too many to look for at once.
  std::vector<uint8_t> firsts_;
};

}  // namespace detect
