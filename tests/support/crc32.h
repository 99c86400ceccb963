// CRC-32 with the zlib polynomial, as stored in EVTX file and chunk headers.
#pragma once

#include <cstdint>
#include <span>

namespace evtxwriter {

// Continues `crc` (the result of an earlier call, 0 to start) over `data`,
// like zlib's crc32(crc, buf, len).
uint32_t crc32(std::span<const uint8_t> data, uint32_t crc = 0);

}  // namespace evtxwriter
