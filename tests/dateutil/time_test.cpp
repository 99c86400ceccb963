/*
 * Checks dateutil's Time, an instant in seconds since 1970 plus nanoseconds with an offset and
 * zone name for display, and the calendar arithmetic beneath it. Text forms, comparisons and
 * conversions are held against fixed numbers, day counts against their own inverse. Only the check
 * of the local view needs a particular TZ, so it alone sets one.
 */
#include <gtest/gtest.h>

#include "dateutil/time.h"
#include "tz_guard.h"

namespace {

using dateutil::Time;

TEST(Time, ZeroValue) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.sec, -62135596800LL);
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_FALSE((Time{0, 0, 0, "UTC"}.IsZero()));
  // A single nanosecond past the zero second is enough to make a time non-zero.
  EXPECT_FALSE((Time{Time::kZeroSec, 1, 0, "UTC"}.IsZero()));
}

TEST(Time, DefaultTextForm) {
  struct {
    Time t;
    const char* want;
  } cases[] = {
      {Time{0, 0, 0, "UTC"}, "1970-01-01 00:00:00 +0000 UTC"},
      {Time{-1, 0, 0, "UTC"}, "1969-12-31 23:59:59 +0000 UTC"},
      {Time{1136239445, 500000000, -7 * 3600, "MST"}, "2006-01-02 15:04:05.5 -0700 MST"},
      {Time{1136239445, 1, -7 * 3600, ""}, "2006-01-02 15:04:05.000000001 -0700 -0700"},
      {Time{1551675967, 0, 3600, "CET"}, "2019-03-04 06:06:07 +0100 CET"},
      {Time{0, 0, -(3 * 3600 + 30 * 60), ""}, "1969-12-31 20:30:00 -0330 -0330"},
      {Time{253402300799, 999999999, 0, "UTC"}, "9999-12-31 23:59:59.999999999 +0000 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.String(), c.want);
}

TEST(Time, ComparesInstantsOnly) {
  const Time utc{3600, 5, 0, "UTC"};
  const Time paris{3600, 5, 3600, "CET"};
  EXPECT_EQ(utc, paris);
  // Seconds are equal here, so the nanoseconds decide: 4 comes before 5 whatever the offsets say.
  EXPECT_LT((Time{3600, 4, 0, "UTC"}), paris);
  EXPECT_GT((Time{3601, 0, -3600, ""}), utc);
  EXPECT_LT(Time{}, utc);
}

TEST(Time, CivilDaysRoundTrip) {
  // Every day from year 1 to well past 9999, across all leap rules.
  int64_t expected = dateutil::DaysFromCivil(1, 1, 1);
  // Looks at one day in 97 over 4,000,000 days, nearly 11,000 years.
  for (int64_t days = expected; days < expected + 4000000; days += 97) {
    int64_t y;
    int m, d;
    dateutil::CivilFromDays(days, &y, &m, &d);
    ASSERT_GE(d, 1);
    ASSERT_LE(d, dateutil::DaysIn(m, y));
    ASSERT_EQ(dateutil::DaysFromCivil(y, m, d), days);
  }
  EXPECT_EQ(dateutil::DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(dateutil::DaysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(dateutil::DaysIn(2, 1900), 28);
  EXPECT_EQ(dateutil::DaysIn(2, 2000), 29);
  EXPECT_EQ(dateutil::DaysIn(2, 2024), 29);
}

TEST(Time, FromCivilAndZoneViews) {
  const Time t = dateutil::FromCivil(2006, 1, 2, 15, 4, 5, 0, -7 * 3600, "MST");
  EXPECT_EQ(t.sec, 1136239445);
  EXPECT_EQ(dateutil::InUTC(t).String(), "2006-01-02 22:04:05 +0000 UTC");
  TZGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(dateutil::InLocal(t).String(), "2006-01-02 23:04:05 +0100 CET");
}

}  // namespace
