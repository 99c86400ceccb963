// Finding the chunk signature in raw bytes, fast enough to keep pace with
// reading: used to recount the chunks of a dirty file and to carve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace evtx {

// "ElfChnk" and a NUL byte. No proper prefix of it is also a suffix, so two
// occurrences never overlap.
inline constexpr std::string_view kChunkSignature{"ElfChnk\0", 8};

// Offset of the first signature in p[0, n), or n when there is none.
size_t FindChunkSignature(const uint8_t* p, size_t n);

}  // namespace evtx
