/*
 * Walks a layout and a text side by side: NextChunk cuts the layout into literal text and the next
 * element, SkipLiteral matches the literal, and ReadElem consumes the field from the text. The
 * fields gather in the one Reader that ParseWithLayout makes per call, and no instant is worked
 * out until the whole text has been consumed. Only then are a missing month and day filled in, the
 * day checked against its month, and the zone applied by Resolve. The first mismatch or
 * out-of-range field ends the reading with an error that quotes both layout and text or names the
 * field.
 */
#include "dateutil/layout.h"

#include <array>
#include <optional>
#include <string>

#include "dateutil/local_zone.h"
#include "dateutil/quote.h"

namespace dateutil {

namespace {

using sv = std::string_view;

enum class Elem {
  kNone,
  kLongMonth,       // January
  kMonth,           // Jan
  kZeroMonth,       // 01
  kLongWeekDay,     // Monday
  kWeekDay,         // Mon
  kZeroDay,         // 02
  kUnderDay,        // _2
  kHour,            // 15
  kZeroMinute,      // 04
  kZeroSecond,      // 05
  kLongYear,        // 2006
  kYear,            // 06
  kTZ,              // MST
  kNumTZ,           // -0700
  kNumColonTZ,      // -07:00
  kISO8601TZ,       // Z0700
  kISO8601ColonTZ,  // Z07:00
  kFracSecond0,     // .000...: exactly that many digits
  kFracSecond9,     // .999...: any number of digits, or none at all
};

struct Chunk {
  sv prefix;    // literal text before the element
  Elem elem;    // kNone when the layout has no further element
  sv elemText;  // the element as written in the layout
  sv suffix;    // the layout after the element
};

// The order carries meaning: LookupName returns a position, and the month number is that position
// plus one.
constexpr std::array<sv, 12> kLongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<sv, 12> kShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// For weekdays only the presence of a match is used, so the position found here has no effect on
// the result.
constexpr std::array<sv, 7> kLongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
constexpr std::array<sv, 7> kShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool IsDigitAt(sv s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Scans from the left and stops at the first place where an element begins. "2006-01-02" gives an
// empty prefix, the element "2006" and the suffix "-01-02"; the next call, on that suffix, gives
// the prefix "-" and the element "01". The text parts are views into the layout, not copies.
Chunk NextChunk(sv layout) {
  for (size_t i = 0; i < layout.size(); ++i) {
    const sv rest = layout.substr(i);
    Elem elem = Elem::kNone;
    size_t len = 0;
    switch (layout[i]) {
      case 'J':
        // The longer spelling goes first, since "January" also starts with "Jan" and would
        // otherwise leave "uary" behind as literal text.
        if (rest.starts_with("January")) {
          elem = Elem::kLongMonth, len = 7;
        } else if (rest.starts_with("Jan")) {
          elem = Elem::kMonth, len = 3;
        }
        break;
      case 'M':
        if (rest.starts_with("Monday")) {
          elem = Elem::kLongWeekDay, len = 6;
        } else if (rest.starts_with("Mon")) {
          elem = Elem::kWeekDay, len = 3;
        } else if (rest.starts_with("MST")) {
          elem = Elem::kTZ, len = 3;
        }
        break;
      case '0':
        if (rest.size() >= 2) {
          len = 2;
          switch (rest[1]) {
            case '1': elem = Elem::kZeroMonth; break;
            case '2': elem = Elem::kZeroDay; break;
            case '4': elem = Elem::kZeroMinute; break;
            case '5': elem = Elem::kZeroSecond; break;
            case '6': elem = Elem::kYear; break;
            default: len = 0; break;
          }
        }
        break;
      case '1':
        if (rest.starts_with("15")) elem = Elem::kHour, len = 2;
        break;
      case '2':
        if (rest.starts_with("2006")) elem = Elem::kLongYear, len = 4;
        break;
      case '_':
        // "_2006" is a literal underscore before a year.
        if (rest.starts_with("_2") && !rest.starts_with("_2006")) elem = Elem::kUnderDay, len = 2;
        break;
      case '-':
        if (rest.starts_with("-07:00")) {
          elem = Elem::kNumColonTZ, len = 6;
        } else if (rest.starts_with("-0700")) {
          elem = Elem::kNumTZ, len = 5;
        }
        break;
      case 'Z':
        if (rest.starts_with("Z07:00")) {
          elem = Elem::kISO8601ColonTZ, len = 6;
        } else if (rest.starts_with("Z0700")) {
          elem = Elem::kISO8601TZ, len = 5;
        }
        break;
      case '.':
      case ',':
        if (rest.size() >= 2 && (rest[1] == '0' || rest[1] == '9')) {
          const char digit = rest[1];
          size_t j = 1;
          while (j < rest.size() && rest[j] == digit) ++j;
          // Only a run of one repeated digit not followed by other digits.
          if (!IsDigitAt(rest, j)) {
            // For ".000" the run ends at j = 4. That length counts the separator as well as the
            // digits, and ReadElem relies on it to know how many bytes to take.
            elem = digit == '0' ? Elem::kFracSecond0 : Elem::kFracSecond9;
            len = j;
          }
        }
        break;
      default:
        break;
    }
    if (elem != Elem::kNone) return Chunk{layout.substr(0, i), elem, layout.substr(i, len), layout.substr(i + len)};
  }
  // Everything left is literal, and kNone tells Run that this is its last round.
  return Chunk{layout, Elem::kNone, {}, {}};
}

sv CutSpace(sv s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Matches the literal layout text `prefix` at the start of `value`, a blank
// matching any run of blanks. On failure `value` is left where matching broke.
bool SkipLiteral(sv& value, sv prefix) {
  while (!prefix.empty()) {
    if (prefix.front() == ' ') {
      // An exhausted value passes, so a blank at the end of the layout needs no counterpart in the
      // text; a value that goes on with anything but a blank fails.
      if (!value.empty() && value.front() != ' ') return false;
      prefix = CutSpace(prefix);
      value = CutSpace(value);
      continue;
    }
    if (value.empty() || value.front() != prefix.front()) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// One or two leading digits (exactly two when `fixed`).
bool GetNum(sv& value, bool fixed, int* out) {
  if (!IsDigitAt(value, 0)) return false;
  // A lone digit is enough unless `fixed` is set: "7:05" gives 7 and leaves ":05".
  if (!IsDigitAt(value, 1)) {
    if (fixed) return false;
    *out = value[0] - '0';
    value.remove_prefix(1);
    return true;
  }
  *out = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return true;
}

bool AllDigits(sv s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // An empty text does not count as digits, so a separator with nothing after it is not taken as a
  // fraction.
  return !s.empty();
}

bool EqualFoldASCII(sv a, sv b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Index of the name in `names` that `value` begins with, ignoring case.
template <size_t N>
std::optional<int> LookupName(const std::array<sv, N>& names, sv& value) {
  for (size_t i = 0; i < N; ++i) {
    const sv name = names[i];
    // The value moves only on a match, so after a failed lookup it still starts at the
    // unrecognised word.
    if (value.size() >= name.size() && EqualFoldASCII(value.substr(0, name.size()), name)) {
      value.remove_prefix(name.size());
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// Reads the fraction written as a separator and digits in value[0, nbytes);
// digits past the ninth are ignored.
bool ReadNanoseconds(sv value, size_t nbytes, int* nsec) {
  if (value.empty() || (value[0] != '.' && value[0] != ',')) return false;
  // Ten bytes are the separator and nine digits. The cap also keeps the sum at 999999999 or below,
  // which fits an int.
  if (nbytes > 10) nbytes = 10;
  const sv digits = value.substr(1, nbytes - 1);
  if (!AllDigits(digits)) return false;
  int ns = 0;
  for (char c : digits) ns = ns * 10 + (c - '0');
  // Scales a short fraction up to nanoseconds: ".25" has nbytes 3, so 25 is multiplied by ten
  // seven times and becomes 250000000.
  for (size_t i = nbytes; i < 10; ++i) ns *= 10;
  *nsec = ns;
  return true;
}

// "GMT" optionally followed by a signed hour count of at most 12: its length.
size_t GMTLength(sv value) {
  // The caller has already seen "GMT", so these three bytes exist.
  sv rest = value.substr(3);
  if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return 3;
  size_t n = 1;
  int hours = 0;
  while (IsDigitAt(rest, n) && hours <= 12) hours = hours * 10 + (rest[n++] - '0');
  // "GMT+3" gives length 5. "GMT+13" goes past 12 and gives 3, which leaves "+13" in the text, and
  // a sign without digits is left there too.
  if (n == 1 || hours > 12) return 3;
  return 3 + n;
}

// Length of the zone abbreviation at the start of value, or 0 when there is
// none: three capitals; four or five ending in T (and WITA); ChST and MeST;
// GMT with an optional hour offset.
size_t ZoneAbbrevLength(sv value) {
  if (value.size() < 3) return 0;
  if (value.starts_with("ChST") || value.starts_with("MeST")) return 4;
  if (value.starts_with("GMT")) return GMTLength(value);
  // Counting up to six is enough to tell that a run is too long. "CEST" counts four and ends in T,
  // so its length is 4, while six or more capitals give 0.
  size_t upper = 0;
  while (upper < value.size() && upper < 6 && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    case 4: return (value[3] == 'T' || value.starts_with("WITA")) ? 4 : 0;
    case 5: return value[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

// Serves a single Run: the fields are not reset, so a second call would start from what the first
// one stored. Layout and text are held as views and must outlive the object.
class Reader {
 public:
  Reader(sv layout, sv text) : layout_(layout), text_(text) {}

  ParseResult Run();

 private:
  ParseResult CannotParse(sv valueElem, sv layoutElem) const {
    return Fail("parsing time " + Quote(text_) + " as " + Quote(layout_) + ": cannot parse " + Quote(valueElem) +
                " as " + Quote(layoutElem));
  }
  ParseResult WithMessage(const std::string& message) const { return Fail("parsing time " + Quote(text_) + message); }
  static ParseResult Fail(std::string message) { return ParseResult{Time{}, errors::Error::New(std::move(message))}; }

  // Reads one element from value_; false with rangeErr_ empty is a mismatch.
  bool ReadElem(Elem elem, sv elemText, sv layoutRest);
  bool ReadNumericZone(Elem elem);
  Time Resolve() const;

  sv layout_;
  sv text_;
  sv value_;
  // Set when a field was read but its value is out of range. ReadElem still returns true then, so
  // Run has to look here before it goes by the return value.
  const char* rangeErr_ = nullptr;

  int64_t year_ = 0;
  int month_ = -1;
  // Starts at -1 rather than 0 so that a typed day 00 differs from a day that was never read: the
  // first is out of range, the second becomes 1.
  int day_ = -1;
  int hour_ = 0;
  int minute_ = 0;
  int second_ = 0;
  int nsec_ = 0;
  // This flag, the offset and the name can be set by different elements of one layout; Resolve
  // ranks them in that order.
  bool utc_ = false;
  std::optional<int32_t> zoneOffset_;
  sv zoneName_;
};

ParseResult Reader::Run() {
  sv layout = layout_;
  value_ = text_;
  for (;;) {
    const Chunk chunk = NextChunk(layout);
    if (!SkipLiteral(value_, chunk.prefix)) return CannotParse(value_, chunk.prefix);
    if (chunk.elem == Elem::kNone) {
      // The literal just matched was the tail of the layout, so whatever the text still holds is
      // surplus.
      if (!value_.empty()) return WithMessage(": extra text: " + Quote(value_));
      break;
    }
    layout = chunk.suffix;
    // Kept for the error message, since ReadElem may move value_ before it fails, as with the
    // blank it drops ahead of a "_2" day.
    const sv hold = value_;
    const bool ok = ReadElem(chunk.elem, chunk.elemText, layout);
    if (rangeErr_ != nullptr) return WithMessage(std::string(": ") + rangeErr_ + " out of range");
    if (!ok) return CannotParse(hold, chunk.elemText);
  }
  // The month must be filled in before the day check, because DaysIn uses it as a table index. A
  // text without a year keeps year 0, which counts as a leap year, so 29 February passes.
  if (month_ < 0) month_ = 1;
  if (day_ < 0) day_ = 1;
  if (day_ < 1 || day_ > DaysIn(month_, year_)) return WithMessage(": day out of range");
  return ParseResult{Resolve(), {}};
}

bool Reader::ReadElem(Elem elem, sv elemText, sv layoutRest) {
  switch (elem) {
    case Elem::kYear: {
      if (value_.size() < 2 || !AllDigits(value_.substr(0, 2))) return false;
      const int yy = (value_[0] - '0') * 10 + (value_[1] - '0');
      // Two-digit years split at 69: 69 gives 1969 and 68 gives 2068.
      year_ = yy >= 69 ? 1900 + yy : 2000 + yy;
      value_.remove_prefix(2);
      return true;
    }
    case Elem::kLongYear: {
      if (value_.size() < 4 || !AllDigits(value_.substr(0, 4))) return false;
      year_ = 0;
      for (char c : value_.substr(0, 4)) year_ = year_ * 10 + (c - '0');
      value_.remove_prefix(4);
      return true;
    }
    case Elem::kMonth:
    case Elem::kLongMonth: {
      // The layout picks the table. Under "Jan" the text "January" gives up three letters, and the
      // remaining "uary" must then match what follows in the layout.
      const auto index = elem == Elem::kMonth ? LookupName(kShortMonthNames, value_) : LookupName(kLongMonthNames, value_);
      if (!index) return false;
      month_ = *index + 1;
      return true;
    }
    case Elem::kZeroMonth:
      if (!GetNum(value_, true, &month_)) return false;
      if (month_ <= 0 || month_ > 12) rangeErr_ = "month";
      return true;
    case Elem::kWeekDay:
    case Elem::kLongWeekDay:
      // The weekday must be a name but is not checked against the date.
      return (elem == Elem::kWeekDay ? LookupName(kShortDayNames, value_) : LookupName(kLongDayNames, value_))
          .has_value();
    case Elem::kZeroDay:
    case Elem::kUnderDay:
      // One blank may stand in for the tens digit, so " 5" and "15" are both read.
      if (elem == Elem::kUnderDay && !value_.empty() && value_.front() == ' ') value_.remove_prefix(1);
      // Any one- or two-digit day; checked against the month at the end.
      return GetNum(value_, elem == Elem::kZeroDay, &day_);
    case Elem::kHour:
      if (!GetNum(value_, false, &hour_)) return false;
      if (hour_ >= 24) rangeErr_ = "hour";
      return true;
    case Elem::kZeroMinute:
      if (!GetNum(value_, true, &minute_)) return false;
      if (minute_ >= 60) rangeErr_ = "minute";
      return true;
    case Elem::kZeroSecond: {
      if (!GetNum(value_, true, &second_)) return false;
      // A leap second written as 60 is refused here as well.
      if (second_ >= 60) {
        rangeErr_ = "second";
        return true;
      }
      // A fraction right after the seconds is read even when the layout has
      // none, unless the layout's next element is the fraction itself.
      if (value_.size() >= 2 && (value_[0] == '.' || value_[0] == ',') && IsDigitAt(value_, 1)) {
        // The look-ahead passes over literal text to reach the next element. When the layout ends
        // at "05", the text "30.5" gives 30 seconds and 500000000 nanoseconds.
        const Elem next = NextChunk(layoutRest).elem;
        if (next == Elem::kFracSecond0 || next == Elem::kFracSecond9) return true;
        size_t n = 2;
        while (IsDigitAt(value_, n)) ++n;
        if (!ReadNanoseconds(value_, n, &nsec_)) return false;
        value_.remove_prefix(n);
      }
      return true;
    }
    case Elem::kFracSecond0: {
      // The size includes the separator, so ".000" takes four bytes, and a fourth digit would stay
      // in the text for the rest of the layout to match.
      const size_t ndigit = elemText.size();
      if (value_.size() < ndigit || !ReadNanoseconds(value_, ndigit, &nsec_)) return false;
      value_.remove_prefix(ndigit);
      return true;
    }
    case Elem::kFracSecond9: {
      // Without a separator followed by a digit nothing is consumed, and the element still counts
      // as read.
      if (value_.size() < 2 || (value_[0] != '.' && value_[0] != ',') || !IsDigitAt(value_, 1)) return true;
      size_t n = 1;
      while (IsDigitAt(value_, n)) ++n;
      if (!ReadNanoseconds(value_, n, &nsec_)) return false;
      value_.remove_prefix(n);
      return true;
    }
    case Elem::kTZ: {
      // Tested before the general rule, which would accept "UTC" as three capitals and have it
      // looked up as a local abbreviation.
      if (value_.starts_with("UTC")) {
        utc_ = true;
        value_.remove_prefix(3);
        return true;
      }
      const size_t n = ZoneAbbrevLength(value_);
      if (n == 0) return false;
      zoneName_ = value_.substr(0, n);
      value_.remove_prefix(n);
      return true;
    }
    case Elem::kNumTZ:
    case Elem::kNumColonTZ:
    case Elem::kISO8601TZ:
    case Elem::kISO8601ColonTZ:
      return ReadNumericZone(elem);
    case Elem::kNone:
      break;
  }
  return false;
}

bool Reader::ReadNumericZone(Elem elem) {
  // Only the Z elements accept the letter; the plain numeric ones need a sign and digits.
  if ((elem == Elem::kISO8601TZ || elem == Elem::kISO8601ColonTZ) && !value_.empty() && value_.front() == 'Z') {
    value_.remove_prefix(1);
    utc_ = true;
    return true;
  }
  const bool colon = elem == Elem::kNumColonTZ || elem == Elem::kISO8601ColonTZ;
  const size_t len = colon ? 6 : 5;
  if (value_.size() < len || (colon && value_[3] != ':')) return false;
  const char sign = value_[0];
  // GetNum advances these two copies, so value_ stays put until the whole offset has been
  // accepted.
  sv hh = value_.substr(1, 2);
  sv mm = value_.substr(colon ? 4 : 3, 2);
  int hours = 0, minutes = 0;
  if (!GetNum(hh, true, &hours) || !GetNum(mm, true, &minutes)) return false;
  if (sign != '+' && sign != '-') return false;
  // Offsets of 24 hours or 60 minutes are seen in the wild and let through.
  if (hours > 24) rangeErr_ = "time zone offset hour";
  if (minutes > 60) rangeErr_ = "time zone offset minute";
  // Seconds east of UTC: "-07:30" gives (7 * 60 + 30) * 60 = 27000, then -27000.
  int32_t offset = (hours * 60 + minutes) * 60;
  if (sign == '-') offset = -offset;
  zoneOffset_ = offset;
  value_.remove_prefix(len);
  return true;
}

Time Reader::Resolve() const {
  // The clock reading counted as if it were UTC; the offset is taken off afterwards. 1970-01-02
  // 00:00:00 +0100 has wall 86400 and instant 82800.
  const int64_t wall =
      DaysFromCivil(year_, month_, day_) * 86400 + int64_t{hour_} * 3600 + int64_t{minute_} * 60 + second_;
  if (utc_) return Time{wall, nsec_, 0, "UTC"};
  // A numeric offset outranks an abbreviation read from the same text, and that abbreviation is
  // then not used for the name.
  if (zoneOffset_) {
    const int64_t instant = wall - *zoneOffset_;
    // The local zone is asked about the instant, since its offset may differ between dates.
    ZoneAt local = LocalZoneAt(instant);
    // Named after the local zone only when that is the zone in effect.
    std::string name = local.offsetSec == *zoneOffset_ ? std::move(local.abbrev) : std::string();
    return Time{instant, nsec_, *zoneOffset_, std::move(name)};
  }
  if (!zoneName_.empty()) {
    if (auto offset = LocalOffsetForAbbrev(zoneName_, wall)) {
      return Time{wall - *offset, nsec_, *offset, std::string(zoneName_)};
    }
    int32_t offset = 0;
    if (zoneName_.size() > 3 && zoneName_.starts_with("GMT")) {
      // Skips "GMT" and the sign, which ZoneAbbrevLength has made sure of for a name longer than
      // three. "GMT-5" gives -18000, so the instant lies five hours after the wall reading.
      const sv hours = zoneName_.substr(4);
      int h = 0;
      for (char c : hours) h = h * 10 + (c - '0');
      offset = (zoneName_[3] == '-' ? -h : h) * 3600;
    }
    return Time{wall - offset, nsec_, offset, std::string(zoneName_)};
  }
  return Time{wall, nsec_, 0, "UTC"};
}

}  // namespace

ParseResult ParseWithLayout(std::string_view layout, std::string_view text) { return Reader(layout, text).Run(); }

}  // namespace dateutil
