/*
 * Checks how option text becomes typed values and how those values are turned back into text:
 * integers, booleans, quoted strings, integer lists, durations and dates. Most tests walk a table
 * of inputs with the expected value or the exact error message. What a failed Set leaves behind
 * differs by type and is pinned for each: integers and durations keep their old value, a list
 * keeps the parts read before the error, and a date goes back to zero. The date test runs in a
 * fixture that fixes the time zone for the process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "args/builtin_values.h"
#include "args/datevar.h"
#include "args/duration.h"
#include "args/listargs.h"
#include "args/parse_int.h"
#include "encoding/quote.h"

namespace {

using args::IntError;

// With base 0 the prefix picks the base: 0x, 0o or a plain leading 0, and 0b; otherwise it is ten.
// An underscore may stand between digits or right after a prefix, so 0x_1F and 0_7 pass, while
// 1__0, _1 and 1_ are syntax errors.
TEST(ParseInt, PrefixedBasesSignsAndUnderscores) {
  struct {
    const char* text;
    int64_t value;
    IntError err;
  } cases[] = {
      {"0", 0, IntError::kNone},
      {"+7", 7, IntError::kNone},
      {"-42", -42, IntError::kNone},
      {"0x1F", 31, IntError::kNone},
      {"0X1f", 31, IntError::kNone},
      {"-0x10", -16, IntError::kNone},
      {"0o17", 15, IntError::kNone},
      {"017", 15, IntError::kNone},
      {"0b101", 5, IntError::kNone},
      {"1_000", 1000, IntError::kNone},
      {"0x_1F", 31, IntError::kNone},
      {"0_7", 7, IntError::kNone},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), IntError::kNone},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), IntError::kNone},
      {"9223372036854775808", 0, IntError::kRange},
      {"-9223372036854775809", 0, IntError::kRange},
      {"0xFFFFFFFFFFFFFFFFF", 0, IntError::kRange},
      {"", 0, IntError::kSyntax},
      {"+", 0, IntError::kSyntax},
      {" 1", 0, IntError::kSyntax},
      {"1.5", 0, IntError::kSyntax},
      {"08", 0, IntError::kSyntax},
      {"0x", 0, IntError::kSyntax},
      {"0b2", 0, IntError::kSyntax},
      {"1__0", 0, IntError::kSyntax},
      {"_1", 0, IntError::kSyntax},
      {"1_", 0, IntError::kSyntax},
      {"--1", 0, IntError::kSyntax},
  };
  for (const auto& c : cases) {
    const args::IntResult r = args::ParseInt(c.text, 0, 64);
    EXPECT_EQ(r.err, c.err) << c.text;
    // The value is compared on success alone; the 0 in the failing rows is filler and says nothing
    // about what ParseInt returns with an error.
    if (c.err == IntError::kNone) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
  // Base 10 allows neither prefixes nor underscores.
  EXPECT_EQ(args::ParseInt("0x10", 10, 64).err, IntError::kSyntax);
  EXPECT_EQ(args::ParseInt("1_0", 10, 64).err, IntError::kSyntax);
  // In base 10 a leading zero is an ordinary digit, so 010 is ten; with base 0 the same text would
  // be octal and give eight.
  EXPECT_EQ(args::ParseInt("010", 10, 64).value, 10);
  // The last argument is the width in bits. 2147483648 is one above the 32-bit maximum, while its
  // negative is exactly the minimum and is accepted.
  EXPECT_EQ(args::ParseInt("2147483648", 0, 32).err, IntError::kRange);
  EXPECT_EQ(args::ParseInt("-2147483648", 0, 32).value, -2147483648LL);
}

TEST(BuiltinValues, FailuresLeaveTheVariableAndUseNamedErrors) {
  int n = 5;
  args::IntValue value(n);
  EXPECT_TRUE(value.Set("x").Is(args::ErrParse()));
  // This number fits in 64 bits but not in a 32-bit int, so the range that counts is that of the
  // bound variable.
  EXPECT_TRUE(value.Set("99999999999").Is(args::ErrRange()));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(args::ErrParse().message(), "parse error");
  EXPECT_EQ(args::ErrRange().message(), "value out of range");

  bool b = false;
  args::BoolValue flag(b);
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Starts from the opposite value, so the check below passes only if Set really wrote to the
    // variable.
    b = false;
    EXPECT_FALSE(flag.Set(yes)) << yes;
    EXPECT_TRUE(b) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    b = true;
    EXPECT_FALSE(flag.Set(no)) << no;
    EXPECT_FALSE(b) << no;
  }
  // Case is not simply ignored: tRUE fails although true, True and TRUE are accepted.
  for (const char* bad : {"", "yes", "tRUE", "2"}) EXPECT_TRUE(flag.Set(bad).Is(args::ErrParse())) << bad;
}

TEST(Quote, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(encoding::QuoteText("plain text"), "\"plain text\"");
  EXPECT_EQ(encoding::QuoteText("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(encoding::QuoteText("\t\n\r\a\b\f\v"), "\"\\t\\n\\r\\a\\b\\f\\v\"");
  EXPECT_EQ(encoding::QuoteText(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(encoding::QuoteText("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\"");
  // The literal is split because 'a' is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(encoding::QuoteText("\xff" "a"), "\"\\xffa\"");
  EXPECT_EQ(encoding::QuoteText("\xc3"), "\"\\xc3\"");
  EXPECT_EQ(encoding::QuoteText("\xc2\xa0"), "\"\\u00a0\"");
  EXPECT_EQ(encoding::QuoteText("\xef\xbb\xbf"), "\"\\ufeff\"");
  EXPECT_EQ(encoding::QuoteText("\xf3\xb0\x80\x80"), "\"\\U000f0000\"");
}

// The list is sized to the number of parts before the parts are read, and reading stops at the
// first bad one. So "1,,2" leaves [1 0 0]: the 2 behind the error is not stored. Spaces are not
// trimmed, and the parts are plain decimal, so 007 is 7 and 0x10 is an error.
TEST(ListIntVar, ReadsCommaSeparatedIntegers) {
  struct {
    const char* text;
    const char* list;
    const char* error;  // empty: none
  } cases[] = {
      {"4624,4625", "[4624 4625]", ""},
      {"-1", "[-1]", ""},
      {"+5,007", "[5 7]", ""},
      {"-9223372036854775808", "[-9223372036854775808]", ""},
      {"", "[0]", "invalid integer \"\": invalid syntax"},
      {"1,,2", "[1 0 0]", "invalid integer \"\": invalid syntax"},
      {" 1", "[0]", "invalid integer \" 1\": invalid syntax"},
      {"1, 2", "[1 0]", "invalid integer \" 2\": invalid syntax"},
      {"1.5", "[0]", "invalid integer \"1.5\": invalid syntax"},
      {"0x10", "[0]", "invalid integer \"0x10\": invalid syntax"},
      {"7,9223372036854775808,3", "[7 0 0]",
       "invalid integer \"9223372036854775808\": value out of range"},
  };
  for (const auto& c : cases) {
    args::ListIntVar list;
    // Fills the list with four entries first, which shows that the next Set replaces the old
    // content instead of appending to it, even when it fails.
    ASSERT_FALSE(list.Set("9,9,9,9"));
    const errors::Error err = list.Set(c.text);
    EXPECT_EQ(err.message(), c.error) << c.text;
    EXPECT_EQ(list.String(), c.list) << c.text;
  }
  // A list that was never set is empty, unlike one set from "", where the empty text counts as one
  // bad part and leaves [0].
  args::ListIntVar fresh;
  EXPECT_EQ(fresh.String(), "[]");
  EXPECT_TRUE(fresh.Get().empty());
  ASSERT_FALSE(fresh.Set("4624,4625"));
  EXPECT_EQ(fresh.Get(), (std::vector<int64_t>{4624, 4625}));
}

// A duration is a sign and a run of numbers with units, which are added up; a bare 0 needs no
// unit. Both the micro sign and the Greek letter mu are accepted in front of s. Fractions finer
// than a nanosecond are cut off, so 1.0000000001s is exactly one second. The two extreme rows show
// that the full int64_t range can be read.
TEST(DurationArg, ParsesTheDurationNotation) {
  constexpr int64_t kMs = 1000000, kS = 1000 * kMs, kM = 60 * kS, kH = 60 * kM;
  struct {
    const char* text;
    int64_t ns;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"0s", 0},
      {"300ms", 300 * kMs},
      {"1.5h", 90 * kM},
      {"2h45m", 2 * kH + 45 * kM},
      {"-1.5s", -1500 * kMs},
      {"+5s", 5 * kS},
      {".5s", 500 * kMs},
      {"1.s", kS},
      {"1ns", 1},
      {"1us", 1000},
      {"1\u00b5s", 1000},
      {"1\u03bcs", 1000},
      {"1h1m1s1ms1us1ns", kH + kM + kS + kMs + 1001},
      {"1.0000000001s", kS},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    const args::DurationResult r = args::ParseDuration(c.text);
    ASSERT_FALSE(r.err) << c.text << ": " << r.err.message();
    EXPECT_EQ(r.nanoseconds, c.ns) << c.text;
  }
}

// Bytes that are not valid UTF-8 are escaped in the message. The 2562048h row fails by overflow:
// the largest int64_t count of nanoseconds is a little under that many hours.
TEST(DurationArg, RejectsMalformedTextAndKeepsItsValue) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"1", "time: missing unit in duration \"1\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {"1s2", "time: missing unit in duration \"1s2\""},
      {".s", "time: invalid duration \".s\""},
      {"s", "time: invalid duration \"s\""},
      {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
      {"1\xc2s", "time: unknown unit \"\\xc2s\" in duration \"1\\xc2s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
  };
  for (const auto& c : cases) {
    // Starts from a non-zero value, so that a reset to zero on failure would be noticed.
    args::DurationArg d(7);
    const errors::Error err = d.Set(c.text);
    EXPECT_EQ(err.message(), c.error) << c.text;
    EXPECT_EQ(d.Get(), 7) << c.text;
  }
}

TEST(DurationArg, TextFormRoundTrips) {
  struct {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1000, "1\u00b5s"},
      {1100, "1.1\u00b5s"},
      {300000000, "300ms"},
      {1500000000, "1.5s"},
      {-1500000000, "-1.5s"},
      {90000000000, "1m30s"},
      {9900000000000, "2h45m0s"},
      {3600000000001, "1h0m0.000000001s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(args::FormatDuration(c.ns), c.text);
    args::DurationArg d;
    ASSERT_FALSE(d.Set(c.text)) << c.text;
    EXPECT_EQ(d.Get(), c.ns) << c.text;
    EXPECT_EQ(d.String(), c.text);
  }
  EXPECT_EQ(args::DurationArg().Duration(), std::chrono::nanoseconds(0));
}

// Runs each test with TZ set to UTC, so that results do not depend on the zone of the machine. TZ
// belongs to the whole process, hence the restore afterwards.
class DateVarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied into a string before setenv runs, because the pointer from getenv may not
    // survive the change.
    if (const char* old = std::getenv("TZ")) oldTZ_ = old;
    setenv("TZ", "UTC", 1);
    // Makes the C library read the changed TZ; TearDown repeats the call for the same reason.
    tzset();
  }
  void TearDown() override {
    if (oldTZ_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", oldTZ_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string oldTZ_;
};

TEST_F(DateVarTest, SetParsesAndFailureResetsToZero) {
  args::DateVar date;
  EXPECT_TRUE(date.IsZero());
  EXPECT_EQ(date.String(), "0001-01-01 00:00:00 +0000 UTC");

  ASSERT_FALSE(date.Set("2019-01-02T03:04:05.500000000+02:00"));
  // A zone known just by its offset has no name, so the offset is printed twice. The fraction
  // loses its trailing zeros.
  EXPECT_EQ(date.String(), "2019-01-02 03:04:05.5 +0200 +0200");
  // The seconds are counted in UTC: 03:04:05 at +02:00 is 01:04:05 UTC.
  EXPECT_EQ(date.Get().sec, 1546391045);

  // A time as quarry prints it, its fraction trimmed of trailing zeros.
  ASSERT_FALSE(date.Set("2016-06-13T21:44:05.0946124Z"));
  EXPECT_EQ(date.String(), "2016-06-13 21:44:05.0946124 +0000 UTC");

  // Ten fraction digits are refused, while the nine and seven above were accepted. The date held a
  // valid time until here, so the zero below comes from the failure.
  const errors::Error err = date.Set("2019-01-02T03:04:05.1234567891Z");
  EXPECT_EQ(err.message(), "Unknown date format: 2019-01-02T03:04:05.1234567891Z");
  EXPECT_TRUE(date.IsZero());

  // Sets a good date again, in a layout without a zone, so that the bad month in the next line has
  // something to reset.
  ASSERT_FALSE(date.Set("Mon Jan 2 15:04:05 2006"));
  EXPECT_TRUE(date.Set("2019-13-01T00:00:00Z"));
  EXPECT_TRUE(date.IsZero());
}

}  // namespace
