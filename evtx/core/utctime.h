// A time point with nanosecond resolution. Its JSON form is always UTC.
#pragma once

#include <cstdint>
#include <string>

namespace evtx {

struct UTCTime {
  int64_t sec = 0;   // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;  // 0 <= nsec < 1e9

  // The zero time point: 0001-01-01T00:00:00Z.
  static constexpr int64_t kZeroSec = -62135596800LL;
  static UTCTime Zero() { return UTCTime{kZeroSec, 0}; }
  bool IsZero() const { return sec == kZeroSec && nsec == 0; }

  friend bool operator==(const UTCTime& a, const UTCTime& b) { return a.sec == b.sec && a.nsec == b.nsec; }
  friend bool operator<(const UTCTime& a, const UTCTime& b) {
    return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
  }
  friend bool operator>(const UTCTime& a, const UTCTime& b) { return b < a; }

  // The time point `nanos` nanoseconds after the epoch (before it when
  // negative).
  static UTCTime FromUnixNano(int64_t nanos) {
    int64_t s = nanos / 1000000000;
    int64_t rest = nanos % 1000000000;
    if (rest < 0) {
      rest += 1000000000;
      --s;
    }
    return UTCTime{s, static_cast<int32_t>(rest)};
  }

  // Nanoseconds since the epoch in wrapping 64-bit arithmetic.
  int64_t UnixNanoWrapping() const {
    return static_cast<int64_t>(static_cast<uint64_t>(sec) * 1000000000ULL + static_cast<uint64_t>(nsec));
  }
};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d);
// The civil date of a day count since 1970-01-01.
void CivilFromDays(int64_t days, int64_t* y, int* m, int* d);

// RFC 3339 in UTC with nanoseconds trimmed of trailing zeros ("Z" zone),
// the year written with at least four digits. Appends to out.
void AppendRFC3339Nano(std::string& out, const UTCTime& t);
// The same written at o (at most kRFC3339NanoMaxBytes); returns the end.
inline constexpr size_t kRFC3339NanoMaxBytes = 52;
char* WriteRFC3339Nano(char* o, const UTCTime& t);
// The same at whole seconds ("2019-03-04T05:06:07Z").
void AppendRFC3339(std::string& out, const UTCTime& t);

// Host-local forms. Offset of the local zone at t, in seconds, and its abbreviation.
int LocalOffset(const UTCTime& t, std::string* abbrev);
// "2006-01-02 15:04:05.999999999 -0700 MST" in the local zone.
std::string LocalDefaultString(const UTCTime& t);
// RFC 3339 with trimmed nanoseconds in the local zone ("Z" when the offset is 0).
std::string LocalRFC3339Nano(const UTCTime& t, bool withFraction);

}  // namespace evtx
