/*
 * Converts between duration text and a signed nanosecond count. Parsing eats the text from the
 * front, one number and unit at a time, and sums magnitudes in unsigned 64-bit arithmetic,
 * applying the sign only at the end. The digit helpers shorten the view they are given, and the
 * parser compares its size before and after to learn whether there were digits. Formatting fills a
 * small buffer from its last byte towards the front, so the smallest unit is written first.
 */
#include "args/duration.h"

#include "dateutil/quote.h"

namespace args {

namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |min int64|

errors::Error Invalid(std::string_view orig) {
  return errors::Error::New("time: invalid duration " + dateutil::Quote(orig));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit, 0 for an unknown unit.
uint64_t UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000000;
  if (unit == "s") return 1000000000;
  if (unit == "m") return 60ULL * 1000000000;
  if (unit == "h") return 3600ULL * 1000000000;
  return 0;
}

// Leading digits as an integer; false on overflow past 2^63.
bool LeadingInt(std::string_view& s, uint64_t* out) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Tested before multiplying, so that x * 10 cannot wrap. The test after the addition catches
    // the last digit: 9223372036854775809 passes here but ends above 2^63.
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  *out = x;
  return true;
}

// Leading digits of a fraction: its digits as an integer and 10^(digits
// kept); precision beyond what fits is dropped.
void LeadingFraction(std::string_view& s, uint64_t* digits, double* scale) {
  uint64_t x = 0;
  double sc = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Surplus digits are still walked over so that the unit after them is found, but they change
    // neither x nor sc.
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    // Kept in step with x: the digits "25" end as x = 25 and sc = 100, meaning 0.25.
    sc *= 10;
  }
  s.remove_prefix(i);
  *digits = x;
  *scale = sc;
}

// Writes v / 10^prec's fraction digits (trailing zeros dropped, and the dot
// with them when all are zero) before position w; returns v / 10^prec.
uint64_t FormatFraction(char* buf, int* w, uint64_t v, int prec) {
  bool print = false;
  // Digits come off the low end. For v = 1500 and prec = 3 they are 0, 0 and 5, so only ".5" is
  // written and 1 is returned for the whole part. With prec = 0 nothing is written.
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--*w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--*w] = '.';
  return v;
}

void FormatInteger(char* buf, int* w, uint64_t v) {
  // The loop below writes no digit for zero, yet "1m0s" needs one.
  if (v == 0) {
    buf[--*w] = '0';
    return;
  }
  while (v > 0) {
    buf[--*w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

DurationResult ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "-0" and "+0" also read as zero.
  if (s == "0") return {};
  if (s.empty()) return {0, Invalid(orig)};

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return {0, Invalid(orig)};
    const size_t before = s.size();
    uint64_t whole = 0;
    if (!LeadingInt(s, &whole)) return {0, Invalid(orig)};
    const bool hasWhole = s.size() != before;

    uint64_t fraction = 0;
    double scale = 1;
    bool hasFraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t atFraction = s.size();
      LeadingFraction(s, &fraction, &scale);
      hasFraction = s.size() != atFraction;
    }
    if (!hasWhole && !hasFraction) return {0, Invalid(orig)};  // ".s", "-.s"

    // The unit runs to the next digit or dot, so "1h30m" yields "h" and then "m". A space or an
    // inner sign becomes part of the unit text and makes it unknown.
    size_t unitLen = 0;
    while (unitLen < s.size() && s[unitLen] != '.' && !IsDigit(s[unitLen])) ++unitLen;
    if (unitLen == 0) return {0, errors::Error::New("time: missing unit in duration " + dateutil::Quote(orig))};
    const std::string_view unitText = s.substr(0, unitLen);
    s.remove_prefix(unitLen);
    const uint64_t unit = UnitNanoseconds(unitText);
    if (unit == 0) {
      return {0, errors::Error::New("time: unknown unit " + dateutil::Quote(unitText) + " in duration " +
                                    dateutil::Quote(orig))};
    }
    // Dividing the limit keeps the product on the next line from overflowing.
    if (whole > kMaxMagnitude / unit) return {0, Invalid(orig)};
    whole *= unit;
    // For "1.5h", whole is 3600000000000 and the fraction adds 5 * (3600000000000 / 10) =
    // 1800000000000.
    if (fraction > 0) {
      // A double is exact enough for fractions of the largest unit (hours).
      whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (whole > kMaxMagnitude) return {0, Invalid(orig)};
    }
    total += whole;
    if (total > kMaxMagnitude) return {0, Invalid(orig)};
  }
  // Negating while unsigned lets a magnitude of exactly 2^63 become the smallest int64. A positive
  // total must stay one below that.
  if (negative) return {static_cast<int64_t>(0 - total), {}};
  if (total > kMaxMagnitude - 1) return {0, Invalid(orig)};
  return {static_cast<int64_t>(total), {}};
}

std::string FormatDuration(int64_t nanoseconds) {
  char buf[32];
  // Index of the first used byte; each write moves it down by one. The longest text,
  // "-2562047h47m16.854775808s", takes 25 bytes.
  int w = sizeof buf;
  const bool negative = nanoseconds < 0;
  uint64_t u = static_cast<uint64_t>(nanoseconds);
  // Unsigned negation gives the right magnitude even for the smallest int64, whose negation does
  // not fit in an int64_t.
  if (negative) u = 0 - u;

  if (u < 1000000000) {
    // Under a second: the largest sub-second unit, with a fraction.
    int prec = 0;
    // Suffixes go in back to front: this 's' first, then the 'n', micro sign or 'm' before it.
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, sizeof buf - w);
    }
    if (u < 1000) {
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      buf[--w] = '\xb5';  // U+00B5, the micro sign, in UTF-8
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = FormatFraction(buf, &w, u, prec);
    FormatInteger(buf, &w, u);
  } else {
    buf[--w] = 's';
    u = FormatFraction(buf, &w, u, 9);
    // For 5400 whole seconds this writes 0, leaving 90 minutes, which become 30 and one hour:
    // "1h30m0s".
    FormatInteger(buf, &w, u % 60);  // whole seconds
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      FormatInteger(buf, &w, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        buf[--w] = 'h';
        FormatInteger(buf, &w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

errors::Error DurationArg::Set(std::string_view text) {
  const DurationResult r = ParseDuration(text);
  if (!r.err) nanoseconds_ = r.nanoseconds;
  return r.err;
}

}  // namespace args
