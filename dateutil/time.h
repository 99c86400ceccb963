// A time point with nanosecond resolution that remembers the zone it was
// written in (offset and abbreviation), for display. Comparisons look only at
// the instant, so two texts naming the same moment in different zones are
// equal.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace dateutil {

struct Time {
  // Seconds of 0001-01-01T00:00:00Z since the Unix epoch: the zero time.
  static constexpr int64_t kZeroSec = -62135596800LL;

  int64_t sec = kZeroSec;          // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;                // 0 <= nsec < 1e9
  int32_t offsetSec = 0;           // east of UTC, for display only
  std::string zoneAbbrev = "UTC";  // empty: no name known, shown as the offset

  bool IsZero() const { return sec == kZeroSec && nsec == 0; }

  // Nanoseconds since the epoch in wrapping 64-bit arithmetic (times far
  // from 1970, such as the zero time, do not fit).
  int64_t UnixNano() const {
    return static_cast<int64_t>(static_cast<uint64_t>(sec) * 1000000000ULL + static_cast<uint64_t>(nsec));
  }

  // The default text form: "2006-01-02 15:04:05.999999999 -0700 MST", the
  // fraction only when not zero and without trailing zeros.
  std::string String() const;

  friend bool operator==(const Time& a, const Time& b) { return a.sec == b.sec && a.nsec == b.nsec; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec <=> b.sec; c != 0) return c;
    return a.nsec <=> b.nsec;
  }
};

// A time from its civil fields as read on a clock at `offsetSec` east of UTC.
// Fields are taken as given (no normalisation of out-of-range values beyond
// what the day arithmetic does).
Time FromCivil(int64_t year, int month, int day, int hour, int minute, int second, int nsec,
               int32_t offsetSec, std::string zoneAbbrev);

// The same instant shown in UTC, or in the host's local zone.
Time InUTC(const Time& t);
Time InLocal(const Time& t);

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12), and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);

// Days in a month (1..12) of a year, leap years counted.
int DaysIn(int month, int64_t year);

}  // namespace dateutil
