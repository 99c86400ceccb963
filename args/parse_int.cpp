/*
 * Reads signed integers in two stages: ParseInt strips the sign and ParseUint reads the magnitude,
 * which ParseInt then checks against the signed limits of the requested width. In base 0 the digit
 * loop skips underscores, and a separate pass over the text judges where they stand. Range
 * failures carry the nearest limit as their value, syntax failures zero.
 */
#include "args/parse_int.h"

namespace args {

namespace {

// Sets the one bit that separates the ASCII cases. Other characters may change too, but none of
// them turns into a letter.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores only between digits, or between a base prefix and a digit.
bool UnderscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1" passes, while "_1", "1__0" and "1_" do not.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

struct UintResult {
  uint64_t value = 0;
  IntError err = IntError::kNone;
};

UintResult ParseUint(std::string_view s, int base, int bitSize) {
  if (s.empty()) return {0, IntError::kSyntax};
  const bool base0 = base == 0;
  const std::string_view s0 = s;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2, s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8, s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16, s.remove_prefix(2);
      } else {
        // "017" reads as 15. A lone "0" leaves no digits and gives zero, and "0x" fails because
        // 'x' is not an octal digit.
        base = 8, s.remove_prefix(1);
      }
    }
  }
  if (base < 2 || base > 36) return {0, IntError::kSyntax};
  // Shifting a 64-bit value by 64 is undefined, so the full width has its own case.
  const uint64_t maxVal = bitSize >= 64 ? ~uint64_t{0} : (uint64_t{1} << bitSize) - 1;
  const uint64_t cutoff = ~uint64_t{0} / static_cast<uint64_t>(base) + 1;  // first n for which n*base overflows

  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    unsigned digit;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return {0, IntError::kSyntax};
    }
    if (digit >= static_cast<unsigned>(base)) return {0, IntError::kSyntax};
    if (n >= cutoff) return {maxVal, IntError::kRange};
    n *= static_cast<uint64_t>(base);
    const uint64_t n1 = n + digit;
    // The first test catches a sum that wraps: for 18446744073709551616 the last digit brings n1
    // to 0.
    if (n1 < n || n1 > maxVal) return {maxVal, IntError::kRange};
    n = n1;
  }
  if (underscores && !UnderscoresOK(s0)) return {0, IntError::kSyntax};
  return {n, IntError::kNone};
}

}  // namespace

IntResult ParseInt(std::string_view text, int base, int bitSize) {
  if (text.empty()) return {0, IntError::kSyntax};
  if (bitSize <= 0 || bitSize > 64) bitSize = 64;
  bool negative = false;
  if (text[0] == '+') {
    text.remove_prefix(1);
  } else if (text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const UintResult u = ParseUint(text, base, bitSize);
  if (u.err == IntError::kSyntax) return {0, IntError::kSyntax};
  // The magnitude of the lowest value. For 8 bits it is 128, so -128 and 127 are accepted, while
  // "128" gives a range error carrying 127.
  const uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  if (u.err == IntError::kRange || (!negative && u.value >= cutoff) || (negative && u.value > cutoff)) {
    return {negative ? static_cast<int64_t>(0 - cutoff) : static_cast<int64_t>(cutoff - 1), IntError::kRange};
  }
  const int64_t value = negative ? static_cast<int64_t>(0 - u.value) : static_cast<int64_t>(u.value);
  return {value, IntError::kNone};
}

}  // namespace args
