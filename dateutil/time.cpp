/*
 * Converts between civil dates and seconds since 1970 by way of a day count, and prints a time as
 * text. An instant is kept in UTC seconds; the offset is subtracted when a clock reading comes in
 * and added back when String shows it. Floor division keeps both directions consistent for dates
 * before 1970.
 */
#include "dateutil/time.h"

#include <cstdio>

#include "dateutil/local_zone.h"

namespace dateutil {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Floor division, so that times before 1970 fall on the right day.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division rounds toward zero, so -1 / 86400 is 0; the correction makes it -1, the day
  // before the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void AppendPadded(std::string& out, int64_t value, int width) {
  char buf[32];
  if (value < 0) {
    // The sign goes out first, so the width covers digits alone: -5 at width 4 becomes "-0005".
    out.push_back('-');
    value = -value;
  }
  int n = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  out.append(buf, static_cast<size_t>(n));
}

// "+hhmm" / "-hhmm".
void AppendNumericOffset(std::string& out, int32_t offsetSec) {
  // Seconds below a full minute are dropped. An offset of -19800 gives -330 minutes, printed as
  // "-0530".
  int32_t minutes = offsetSec / 60;
  if (minutes < 0) {
    out.push_back('-');
    minutes = -minutes;
  } else {
    out.push_back('+');
  }
  AppendPadded(out, minutes / 60, 2);
  AppendPadded(out, minutes % 60, 2);
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Howard Hinnant's algorithm: years start in March so the leap day is last.
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t mp = (month + 9) % 12;
  // With March as month 0, 1 January 1970 belongs to year 1969 with mp 10 and doy 306, and the
  // final sum comes to 0.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Undoes the March start: 0 to 9 become March to December, 10 and 11 January and February.
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (m <= 2);
  *month = m;
  *day = d;
}

int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    // 2000 is a leap year, 1900 is not.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

Time FromCivil(int64_t year, int month, int day, int hour, int minute, int second, int nsec,
               int32_t offsetSec, std::string zoneAbbrev) {
  const int64_t wall = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return Time{wall - offsetSec, nsec, offsetSec, std::move(zoneAbbrev)};
}

Time InUTC(const Time& t) { return Time{t.sec, t.nsec, 0, "UTC"}; }

Time InLocal(const Time& t) {
  ZoneAt zone = LocalZoneAt(t.sec);
  return Time{t.sec, t.nsec, zone.offsetSec, std::move(zone.abbrev)};
}

std::string Time::String() const {
  const int64_t wall = sec + offsetSec;
  const int64_t days = FloorDiv(wall, kSecondsPerDay);
  // Stays within 0 to 86399 even for negative times: wall -1 gives day -1 and second 86399, shown
  // as 23:59:59.
  const int64_t secOfDay = wall - days * kSecondsPerDay;
  int64_t year;
  int month, day;
  CivilFromDays(days, &year, &month, &day);

  std::string out;
  out.reserve(40);
  AppendPadded(out, year, 4);
  out.push_back('-');
  AppendPadded(out, month, 2);
  out.push_back('-');
  AppendPadded(out, day, 2);
  out.push_back(' ');
  AppendPadded(out, secOfDay / 3600, 2);
  out.push_back(':');
  AppendPadded(out, secOfDay / 60 % 60, 2);
  out.push_back(':');
  AppendPadded(out, secOfDay % 60, 2);
  if (nsec != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", static_cast<int>(nsec));
    // Turns ".250000000" into ".25"; a nonzero nsec guarantees a digit that stops the trimming.
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    out.append(f);
  }
  out.push_back(' ');
  AppendNumericOffset(out, offsetSec);
  out.push_back(' ');
  if (zoneAbbrev.empty()) {
    AppendNumericOffset(out, offsetSec);
  } else {
    out.append(zoneAbbrev);
  }
  return out;
}

}  // namespace dateutil
