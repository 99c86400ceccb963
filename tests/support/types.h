// Fixed Windows data types that event values carry: GUID, SID, SYSTEMTIME
// and FILETIME.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"

namespace evtxwriter {

// A GUID in its stored byte order (the first three groups little-endian).
struct Guid {
  std::array<uint8_t, 16> bytes{};

  // Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
  static std::optional<Guid> parse(std::string_view text);
  // As parse, for literals in test code: aborts with a message on bad text.
  static Guid mustParse(std::string_view text);

  // Upper-case text form without braces, groups in reading order.
  std::string toString() const;
  // The first group as a number (the first four stored bytes).
  uint32_t data1() const;

  bool operator==(const Guid&) const = default;
};

// A security identifier: revision, 48-bit authority, sub-authorities.
struct Sid {
  uint8_t revision = 1;
  uint64_t authority = 5;
  std::vector<uint32_t> subAuthorities;

  // Parses "S-1-5-21-1-2-3-500".
  static std::optional<Sid> parse(std::string_view text);
  static Sid mustParse(std::string_view text);

  // Revision, sub-authority count, authority as 6 big-endian bytes, then
  // each sub-authority as a little-endian u32.
  Bytes encode() const;
  std::string toString() const;
};

// SYSTEMTIME: eight u16 fields, stored in this order.
struct SysTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t millisecond = 0;

  Bytes encode() const;
};

// FILETIME ticks (100 ns since 1601-01-01 UTC) at the Unix epoch.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
// One second in FILETIME ticks.
constexpr uint64_t kFileTimeSecond = 10000000ULL;
// 2024-01-01T00:00:00Z, where generated events begin unless told otherwise.
constexpr uint64_t kDefaultStartTime = 133485408000000000ULL;

constexpr uint64_t fileTimeFromUnix(int64_t seconds, uint32_t nanos = 0) {
  return static_cast<uint64_t>(static_cast<int64_t>(kUnixEpochFileTime) +
                               seconds * static_cast<int64_t>(kFileTimeSecond) + nanos / 100);
}

}  // namespace evtxwriter
