// Text conversions for the EVTX writer: UTF-8 in, UTF-16LE out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"

namespace evtxwriter {

// UTF-8 to UTF-16 code units; invalid sequences become U+FFFD.
std::u16string utf16(std::string_view utf8);

// The code units as little-endian bytes, with one zero unit appended when
// `terminator` is set.
Bytes utf16Bytes(std::u16string_view units, bool terminator = false);

// The 16-bit hash stored in a name record: h = h * 65599 + unit over the
// code units, low 16 bits kept. The string table bucket is hash % 64.
uint16_t nameHash(std::u16string_view units);

}  // namespace evtxwriter
