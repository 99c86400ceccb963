#include "evtx/utctime.h"

#include <ctime>

namespace evtx {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Floor division, so that instants before 1970 land on the right day.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline void AppendTwoDigits(std::string& out, int v) {
  char buf[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  out.append(buf, 2);
}

// Decimal digits of v, zero-padded to at least minWidth.
void AppendPadded(std::string& out, uint64_t v, int minWidth) {
  char buf[24];
  char* end = buf + sizeof(buf);
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (end - p < minWidth) *--p = '0';
  out.append(p, end - p);
}

// A year as the time layouts write it: "-" for negative years, then at
// least four digits.
void AppendYear(std::string& out, int64_t year) {
  uint64_t abs = static_cast<uint64_t>(year);
  if (year < 0) {
    out.push_back('-');
    abs = 0 - abs;
  }
  AppendPadded(out, abs, 4);
}

// "YYYY-MM-DD" + sep + "hh:mm:ss" of the wall clock at sec (seconds since
// the epoch, already shifted to the zone wanted).
void AppendDateTime(std::string& out, int64_t sec, char sep) {
  int64_t days = FloorDiv(sec, kSecondsPerDay);
  int secOfDay = static_cast<int>(sec - days * kSecondsPerDay);
  int64_t y;
  int m, d;
  CivilFromDays(days, &y, &m, &d);
  AppendYear(out, y);
  out.push_back('-');
  AppendTwoDigits(out, m);
  out.push_back('-');
  AppendTwoDigits(out, d);
  out.push_back(sep);
  AppendTwoDigits(out, secOfDay / 3600);
  out.push_back(':');
  AppendTwoDigits(out, secOfDay / 60 % 60);
  out.push_back(':');
  AppendTwoDigits(out, secOfDay % 60);
}

// "." and the nanoseconds without trailing zeros; nothing for zero.
void AppendFraction(std::string& out, int32_t nsec) {
  if (nsec <= 0) return;
  char buf[10];
  buf[0] = '.';
  uint32_t v = static_cast<uint32_t>(nsec);
  for (int i = 9; i >= 1; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int len = 10;
  while (buf[len - 1] == '0') --len;
  out.append(buf, len);
}

// Offset as sign, hours and minutes, with or without a colon. Seconds of
// the offset are dropped, as the layouts have no place for them.
void AppendOffset(std::string& out, int offset, bool colon) {
  int minutes = offset / 60;
  if (minutes < 0) {
    out.push_back('-');
    minutes = -minutes;
  } else {
    out.push_back('+');
  }
  AppendTwoDigits(out, minutes / 60 % 100);
  if (colon) out.push_back(':');
  AppendTwoDigits(out, minutes % 60);
}

}  // namespace

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                // [0, 399]
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;        // [0, 146096]
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t* y, int* m, int* d) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;                                  // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                   // [0, 11]
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

void AppendRFC3339Nano(std::string& out, const UTCTime& t) {
  AppendDateTime(out, t.sec, 'T');
  AppendFraction(out, t.nsec);
  out.push_back('Z');
}

void AppendRFC3339(std::string& out, const UTCTime& t) {
  AppendDateTime(out, t.sec, 'T');
  out.push_back('Z');
}

int LocalOffset(const UTCTime& t, std::string* abbrev) {
  time_t tt = static_cast<time_t>(t.sec);
  struct tm tm {};
  if (static_cast<int64_t>(tt) != t.sec || localtime_r(&tt, &tm) == nullptr) {
    if (abbrev) *abbrev = "UTC";
    return 0;
  }
  if (abbrev) *abbrev = tm.tm_zone ? tm.tm_zone : "";
  return static_cast<int>(tm.tm_gmtoff);
}

std::string LocalDefaultString(const UTCTime& t) {
  std::string abbrev;
  int offset = LocalOffset(t, &abbrev);
  std::string out;
  out.reserve(48);
  AppendDateTime(out, t.sec + offset, ' ');
  AppendFraction(out, t.nsec);
  out.push_back(' ');
  AppendOffset(out, offset, false);
  out.push_back(' ');
  out += abbrev;
  return out;
}

std::string LocalRFC3339Nano(const UTCTime& t, bool withFraction) {
  int offset = LocalOffset(t, nullptr);
  std::string out;
  out.reserve(40);
  AppendDateTime(out, t.sec + offset, 'T');
  if (withFraction) AppendFraction(out, t.nsec);
  if (offset == 0) {
    out.push_back('Z');
  } else {
    AppendOffset(out, offset, true);
  }
  return out;
}

}  // namespace evtx
