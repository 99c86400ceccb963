// The one conversion of UTF-16 code units (little-endian bytes as stored in a
// chunk) to UTF-8 text: surrogate pairs joined, unpaired surrogates become
// U+FFFD, trailing zero characters dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "evtx/arena.h"

namespace evtx {

// Appends the text of `units` code units stored at p.
void AppendUTF16(std::string& out, const uint8_t* p, size_t units);

// The text, stored in the arena.
std::string_view UTF16ToArena(Arena& arena, const uint8_t* p, size_t units);

// The number of code units left once trailing zero units are dropped.
size_t TrimTrailingZeroUnits(const uint8_t* p, size_t units);

}  // namespace evtx
