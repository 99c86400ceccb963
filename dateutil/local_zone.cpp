#include "dateutil/local_zone.h"

#include <ctime>

namespace dateutil {

ZoneAt LocalZoneAt(int64_t unixSec) {
  const time_t t = static_cast<time_t>(unixSec);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return ZoneAt{0, "UTC"};
  return ZoneAt{static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

std::optional<int32_t> LocalOffsetForAbbrev(std::string_view abbrev, int64_t wallSec) {
  // The offsets the zone uses around that date are the candidates; one fits
  // when the instant it gives is itself shown under that abbreviation. A day
  // either side catches a date on which the zone changes.
  constexpr int64_t kDay = 86400;
  for (int64_t probe : {wallSec, wallSec - kDay, wallSec + kDay}) {
    const ZoneAt candidate = LocalZoneAt(probe);
    if (candidate.abbrev != abbrev) continue;
    const ZoneAt actual = LocalZoneAt(wallSec - candidate.offsetSec);
    if (actual.abbrev == abbrev) return actual.offsetSec;
  }
  return std::nullopt;
}

}  // namespace dateutil
