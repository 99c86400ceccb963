#include "evtx/core/utctime.h"

#include <cstdint>
#include <cstring>
#include <ctime>

#include "evtx/core/decimal_pairs.h"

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

inline char* WriteTwoDigits(char* o, int v) { return WritePair(o, static_cast<unsigned>(v)); }

constexpr size_t kDateTimeBytes = 40;

// "YYYY-MM-DD" of a day count since 1970-01-01, written at o; returns the end.
char* WriteDate(char* o, int64_t days) {
  int64_t y;
  int m, d;
  CivilFromDays(days, &y, &m, &d);
  uint64_t year = static_cast<uint64_t>(y);
  if (y < 0) {
    *o++ = '-';
    year = 0 - year;
  }
  if (year < 10000) {
    o = WriteTwoDigits(o, static_cast<int>(year / 100));
    o = WriteTwoDigits(o, static_cast<int>(year % 100));
  } else {
    char buf[24];
    char* end = buf + sizeof(buf);
    char* p = end;
    do {
      *--p = static_cast<char>('0' + year % 10);
      year /= 10;
    } while (year != 0);
    while (p < end) *o++ = *p++;
  }
  *o++ = '-';
  o = WriteTwoDigits(o, m);
  *o++ = '-';
  return WriteTwoDigits(o, d);
}

// "YYYY-MM-DD" + sep + "hh:mm:ss" of the wall clock at sec (seconds since
// the epoch, already shifted to the zone wanted), written at o, which has
// room for kDateTimeBytes; returns the end.
inline char* WriteDateTime(char* o, int64_t sec, char sep) {
  // Times written one after another mostly fall on the same day, and in
  // bursts on the same second: each thread keeps the text of the last
  // second it wrote, and the date of the last day.
  struct Last {
    int64_t sec = INT64_MIN;
    char sep = 0;
    size_t size = 0;
    int64_t days = INT64_MIN;
    size_t dateSize = 0;
    char text[kDateTimeBytes] = {};
  };
  thread_local Last last;
  if (sec != last.sec || sep != last.sep) {
    const int64_t days = FloorDiv(sec, kSecondsPerDay);
    const auto secOfDay = static_cast<unsigned>(sec - days * kSecondsPerDay);
    if (days != last.days) {
      last.dateSize = static_cast<size_t>(WriteDate(last.text, days) - last.text);
      last.days = days;
    }
    // The clock, sep and "hh:mm:s", put together in a register, and the
    // last digit: stored whole, in the kept text and in o, after the date
    // is copied from the kept text (not read back right after it is
    // written, which would wait for the bytes stored one by one).
    const unsigned seconds = secOfDay % 60;
    const uint64_t clock = uint64_t{static_cast<unsigned char>(sep)} | PairBits(secOfDay / 3600) << 8 |
                           uint64_t{':'} << 24 | PairBits(secOfDay / 60 % 60) << 32 | uint64_t{':'} << 48 |
                           uint64_t{static_cast<unsigned char>(kDecimalPairs.pair[seconds][0])} << 56;
    const char lastDigit = kDecimalPairs.pair[seconds][1];
    std::memcpy(o, last.text, sizeof(last.text));
    std::memcpy(o + last.dateSize, &clock, 8);
    o[last.dateSize + 8] = lastDigit;
    std::memcpy(last.text + last.dateSize, &clock, 8);
    last.text[last.dateSize + 8] = lastDigit;
    last.size = last.dateSize + 9;
    last.sec = sec;
    last.sep = sep;
    return o + last.size;
  }
  // The whole text buffer at once: a copy of fixed size costs no call, and
  // o has room for it.
  std::memcpy(o, last.text, sizeof(last.text));
  return o + last.size;
}

// "." and the nanoseconds without trailing zeros; nothing for zero. At
// most 10 bytes, but o must have room for 10.
char* WriteFraction(char* o, int32_t nsec) {
  if (nsec <= 0) return o;
  const auto v = static_cast<uint32_t>(nsec);
  // The dot, the first digit, and four pairs put together in a register.
  const uint32_t high = v / 10000 % 10000, low = v % 10000;
  const uint64_t pairs =
      PairBits(high / 100) | PairBits(high % 100) << 16 | PairBits(low / 100) << 32 | PairBits(low % 100) << 48;
  o[0] = '.';
  o[1] = static_cast<char>('0' + v / 100000000);
  std::memcpy(o + 2, &pairs, 8);
  // The last digit other than '0' ends the text: its byte is the highest
  // non-zero one of the last eight digits less '0' (little-endian), or,
  // when they are all '0', the first digit, which then is not.
  const uint64_t digits = pairs ^ 0x3030303030303030ULL;
  if (digits == 0) return o + 2;
  return o + 3 + (63 - __builtin_clzll(digits)) / 8;
}

void AppendDateTime(std::string& out, int64_t sec, char sep) {
  char buf[kDateTimeBytes];
  out.append(buf, WriteDateTime(buf, sec, sep));
}

void AppendFraction(std::string& out, int32_t nsec) {
  char buf[10];
  out.append(buf, WriteFraction(buf, nsec));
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

static_assert(kRFC3339NanoMaxBytes >= kDateTimeBytes + 11, "date, fraction and zone");

char* WriteRFC3339Nano(char* o, const UTCTime& t) {
  o = WriteFraction(WriteDateTime(o, t.sec, 'T'), t.nsec);
  *o++ = 'Z';
  return o;
}

void AppendRFC3339Nano(std::string& out, const UTCTime& t) {
  char buf[kRFC3339NanoMaxBytes];
  out.append(buf, WriteRFC3339Nano(buf, t));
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
