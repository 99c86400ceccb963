// Questions about the host's local time zone, answered through the C library
// (localtime_r, tm_gmtoff, tm_zone), so TZ is honoured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dateutil {

struct ZoneAt {
  int32_t offsetSec = 0;
  std::string abbrev;
};

// The local zone's offset and abbreviation in effect at an instant.
ZoneAt LocalZoneAt(int64_t unixSec);

// The offset the local zone has under the abbreviation `abbrev` on the date
// whose wall clock reads `wallSec` (that clock reading counted as if it were
// UTC), when the local zone uses that abbreviation then; nothing otherwise.
std::optional<int32_t> LocalOffsetForAbbrev(std::string_view abbrev, int64_t wallSec);

}  // namespace dateutil
