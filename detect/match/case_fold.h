// The normal forms texts are compared in: ASCII letters folded to lower case
// (Windows values that rules search are ASCII in practice, and a byte table
// keeps folding free of allocation and of locale), and, for the windash
// modifier, every dash a command line flag may start with made '-'.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace detect {

namespace fold_detail {
constexpr std::array<unsigned char, 256> MakeLowerTable() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return t;
}
inline constexpr std::array<unsigned char, 256> kLower = MakeLowerTable();
}  // namespace fold_detail

inline char FoldChar(char c) { return static_cast<char>(fold_detail::kLower[static_cast<unsigned char>(c)]); }

// Whether `a` and `b` are equal once folded (same lengths only).
inline bool EqualFolded(std::string_view a, std::string_view folded) {
  if (a.size() != folded.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != folded[i]) return false;
  }
  return true;
}

// Which normal form: bits that may be combined.
enum NormalForm : uint8_t {
  kRaw = 0,
  kFoldCase = 1,
  kOneDash = 2,  // '/', en dash, em dash and horizontal bar become '-'
};

// Writes `text` in the normal form `form` into `out` (replacing it; its
// capacity is reused, so a buffer kept by the caller stops allocating).
void Normalize(std::string_view text, uint8_t form, std::string* out);

}  // namespace detect
