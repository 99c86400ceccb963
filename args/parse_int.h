// Integer text reading with the conventional rules: an optional sign, then
// digits in the given base. Base 0 takes the base from a prefix (0x or 0X
// hex, 0o or 0O octal, 0b or 0B binary, a bare leading 0 octal, otherwise
// decimal) and allows single underscores between digits and after a prefix.
#pragma once

#include <cstdint>
#include <string_view>

namespace args {

enum class IntError { kNone, kSyntax, kRange };

struct IntResult {
  int64_t value = 0;
  IntError err = IntError::kNone;
};

// A signed integer that fits in `bitSize` bits (1..64). Bases 0 and 2..36.
IntResult ParseInt(std::string_view text, int base, int bitSize);

}  // namespace args
