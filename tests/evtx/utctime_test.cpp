// Calendar arithmetic and the UTC and host-local text forms of time points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "evtx/core/utctime.h"

namespace evtx {
namespace {

// Takes the fields as UTC and does not check their ranges. At(1970, 1, 2, 0, 0, 1) is 1 * 86400 +
// 1 = 86401 seconds; dates before 1970 give negative seconds, while nsec still counts forward from
// that second.
UTCTime At(int64_t y, int m, int d, int hh, int mm, int ss, int32_t nsec = 0) {
  return UTCTime{DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss, nsec};
}

std::string RFC3339(const UTCTime& t) {
  std::string out;
  AppendRFC3339(out, t);
  return out;
}

TEST(CivilDaysTest, KnownDates) {
  // Day 0 is 1970-01-01. Year 0 exists and is a leap year: from -719528 to -719162 are 366 days.
  // 1900 is not one, so 28 February and 1 March are neighbours at -25509 and -25508.
  struct Case {
    int64_t y;
    int m, d;
    int64_t days;
  } cases[] = {
      {1970, 1, 1, 0},           {1969, 12, 31, -1},     {2000, 3, 1, 11017},   {2020, 1, 1, 18262},
      {1601, 1, 1, -134774},     {1, 1, 1, -719162},     {0, 1, 1, -719528},    {-1, 12, 31, -719529},
      {2100, 3, 1, 47541},       {1900, 2, 28, -25509},  {1900, 3, 1, -25508},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    int64_t y;
    int m, d;
    // The same row is checked in both directions, so an error shared by the two functions cannot
    // cancel out as it could in a pure round trip.
    CivilFromDays(c.days, &y, &m, &d);
    EXPECT_EQ(y, c.y) << c.days;
    EXPECT_EQ(m, c.m) << c.days;
    EXPECT_EQ(d, c.d) << c.days;
  }
}

TEST(CivilDaysTest, ConsecutiveDaysWalkTheCalendar) {
  // Across negative years, the epoch and far-future years, each day is the
  // next date of the previous one and converts back to the same count.
  for (int64_t start : {int64_t{-1000000}, int64_t{-800}, int64_t{2900000}}) {
    int64_t py;
    int pm, pd;
    // The first date only seeds the comparison; checking begins with the day after it. The start
    // at -800 covers days -799 to 1199 and so crosses the epoch.
    CivilFromDays(start, &py, &pm, &pd);
    for (int64_t days = start + 1; days < start + 2000; ++days) {
      int64_t y;
      int m, d;
      CivilFromDays(days, &y, &m, &d);
      bool nextDay = y == py && m == pm && d == pd + 1;
      bool nextMonth = y == py && m == pm + 1 && d == 1;
      bool nextYear = y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31;
      // Fatal, since every later day is judged against the date before it and one wrong date would
      // make the following messages meaningless.
      ASSERT_TRUE(nextDay || nextMonth || nextYear) << days << ": " << y << "-" << m << "-" << d;
      ASSERT_EQ(DaysFromCivil(y, m, d), days);
      py = y, pm = m, pd = d;
    }
  }
}

TEST(UTCTimeTest, RFC3339WithoutFraction) {
  // The fraction is cut off, not rounded: 999999999 nanoseconds still leave the second at 07.
  EXPECT_EQ(RFC3339(At(2019, 3, 4, 5, 6, 7, 999999999)), "2019-03-04T05:06:07Z");
  EXPECT_EQ(RFC3339(UTCTime::Zero()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(RFC3339(At(1601, 1, 1, 0, 0, 0)), "1601-01-01T00:00:00Z");
  EXPECT_EQ(RFC3339(UTCTime{-1, 0}), "1969-12-31T23:59:59Z");
  // The text starts non-empty to show that the function appends and keeps what is there.
  std::string out = "x";
  AppendRFC3339Nano(out, At(2020, 1, 1, 0, 0, 0, 120000000));
  EXPECT_EQ(out, "x2020-01-01T00:00:00.12Z");
}

// One after another, as a stream of events writes them: days change back
// and forth, and fractions of every length.
TEST(UTCTimeTest, RFC3339NanoInSequence) {
  // The order of the rows is part of the test: 1 January, 2 January, then 1 January again would
  // expose a date left over from an earlier call. Fractions lose their trailing zeros, so 100
  // nanoseconds read .0000001. Years past 9999 take five digits, and negative ones a sign and
  // four.
  struct Case {
    UTCTime t;
    const char* text;
  } cases[] = {
      {At(2020, 1, 1, 23, 59, 59, 900000000), "2020-01-01T23:59:59.9Z"},
      {At(2020, 1, 2, 0, 0, 0), "2020-01-02T00:00:00Z"},
      {At(2020, 1, 1, 12, 0, 0, 1), "2020-01-01T12:00:00.000000001Z"},
      {At(2020, 1, 1, 12, 0, 1, 123456789), "2020-01-01T12:00:01.123456789Z"},
      {At(2020, 1, 1, 12, 0, 1, 5), "2020-01-01T12:00:01.000000005Z"},
      {UTCTime{-1, 500000000}, "1969-12-31T23:59:59.5Z"},
      {At(12345, 6, 7, 8, 9, 10, 100), "12345-06-07T08:09:10.0000001Z"},
      {At(-5, 3, 1, 0, 0, 0, 10), "-0005-03-01T00:00:00.00000001Z"},
      {At(2020, 1, 1, 0, 0, 0, 120000000), "2020-01-01T00:00:00.12Z"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendRFC3339Nano(out, c.t);
    EXPECT_EQ(out, c.text);
  }
  // The same second in the local default form, then again in this form:
  // the separator between date and time is the form's own.
  const UTCTime t = At(2020, 1, 1, 12, 0, 1, 5);
  const std::string local = LocalDefaultString(t);
  // Only this character is checked, because the rest depends on the host's zone. A four-digit year
  // puts the date at positions 0 to 9 and the separator at 10.
  EXPECT_EQ(local.substr(10, 1), " ") << local;
  std::string out;
  AppendRFC3339Nano(out, t);
  EXPECT_EQ(out, "2020-01-01T12:00:01.000000005Z");
}

TEST(UTCTimeTest, ZeroAndOrdering) {
  EXPECT_TRUE(UTCTime::Zero().IsZero());
  EXPECT_EQ(UTCTime::Zero(), At(1, 1, 1, 0, 0, 0));
  // A default-constructed time is the 1970 epoch, whereas Zero() is the first day of year 1.
  EXPECT_FALSE(UTCTime{}.IsZero());
  EXPECT_LT(UTCTime({5, 1}), UTCTime({5, 2}));
  EXPECT_GT(UTCTime({6, 0}), UTCTime({5, 999999999}));
  // Nanoseconds count forward from the second, also before 1970: -1000000000 + 500000000 =
  // -500000000. The parentheses keep the comma inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ((UTCTime{-1, 500000000}).UnixNanoWrapping(), -500000000);
}

// Runs the host-local forms under a chosen zone, restoring the old one.
class LocalZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTZ_ = tz != nullptr;
    // Copied, because the pointer from getenv may not survive the setenv calls of the test. The
    // flag keeps an unset TZ apart from one set to an empty string.
    if (hadTZ_) savedTZ_ = tz;
  }
  void TearDown() override {
    if (hadTZ_) {
      setenv("TZ", savedTZ_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library has to be told to read TZ again, or later tests could go on with the zone of
    // this one.
    tzset();
  }
  static void UseZone(const char* tz) {
    // TZ belongs to the whole process, so a change here holds for every later local form until the
    // next call or TearDown.
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadTZ_ = false;
  std::string savedTZ_;
};

TEST_F(LocalZoneTest, FormsInSeveralZones) {
  // POSIX zone rules, so that no time zone database is needed.
  struct Case {
    // POSIX counts hours west of Greenwich, the reverse of the offset field: CET-1 is 3600 seconds
    // ahead and NST3:30 is 12600 behind. In the June row the summer rule applies, so 08:15:30 UTC
    // plus 7200 seconds reads 10:15:30.
    const char* tz;
    UTCTime t;
    int offset;
    std::string abbrev, defaultString, rfc3339Nano, rfc3339;
  } cases[] = {
      {"UTC0", At(2020, 1, 1, 0, 0, 0, 500000000), 0, "UTC", "2020-01-01 00:00:00.5 +0000 UTC",
       "2020-01-01T00:00:00.5Z", "2020-01-01T00:00:00Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2020, 6, 1, 8, 15, 30, 500000000), 7200, "CEST",
       "2020-06-01 10:15:30.5 +0200 CEST", "2020-06-01T10:15:30.5+02:00", "2020-06-01T10:15:30+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2019, 12, 31, 23, 30, 0), 3600, "CET", "2020-01-01 00:30:00 +0100 CET",
       "2020-01-01T00:30:00+01:00", "2020-01-01T00:30:00+01:00"},
      {"NST3:30", At(2020, 1, 1, 0, 0, 0, 123456789), -12600, "NST", "2019-12-31 20:30:00.123456789 -0330 NST",
       "2019-12-31T20:30:00.123456789-03:30", "2019-12-31T20:30:00-03:30"},
      {"NST3:30", At(1601, 1, 1, 0, 0, 0), -12600, "NST", "1600-12-31 20:30:00 -0330 NST",
       "1600-12-31T20:30:00-03:30", "1600-12-31T20:30:00-03:30"},
  };
  for (const auto& c : cases) {
    // Rows of different zones follow one another, so an offset kept from the previous zone would
    // show up as a mismatch.
    UseZone(c.tz);
    std::string abbrev;
    EXPECT_EQ(LocalOffset(c.t, &abbrev), c.offset) << c.tz;
    EXPECT_EQ(abbrev, c.abbrev) << c.tz;
    EXPECT_EQ(LocalDefaultString(c.t), c.defaultString) << c.tz;
    // The flag decides whether the fraction is written; with false it is dropped, as in .5 against
    // none in the first row.
    EXPECT_EQ(LocalRFC3339Nano(c.t, true), c.rfc3339Nano) << c.tz;
    EXPECT_EQ(LocalRFC3339Nano(c.t, false), c.rfc3339) << c.tz;
  }
}

TEST_F(LocalZoneTest, InstantsBeyondTheHostCalendarFallBackToUTC) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // About 4.6e18 seconds are some 146 billion years, more than the int year of the C library's
  // struct tm can hold.
  const UTCTime far{std::numeric_limits<int64_t>::max() / 2, 0};
  std::string abbrev;
  EXPECT_EQ(LocalOffset(far, &abbrev), 0);
  EXPECT_EQ(abbrev, "UTC");
  std::string nano = LocalRFC3339Nano(far, true);
  ASSERT_FALSE(nano.empty());
  EXPECT_EQ(nano.back(), 'Z');
  std::string utc;
  AppendRFC3339Nano(utc, far);
  EXPECT_EQ(nano, utc);
  // The ten characters are the suffix itself: a space, +0000, a space and UTC.
  EXPECT_EQ(LocalDefaultString(far).substr(LocalDefaultString(far).size() - 10), " +0000 UTC");
}

}  // namespace
}  // namespace evtx
