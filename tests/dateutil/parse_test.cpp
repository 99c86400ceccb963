/*
 * Checks how date texts are recognised and read by dateutil: by searching the ordered list of
 * known forms, by Parse, which picks a form itself, and by ParseWithLayout, which is told the
 * layout. Results are mostly compared through String(), which shows date, fraction, offset and
 * zone name at once, and with == where only the instant counts. Tests that read a date set TZ
 * through a TZGuard first, because abbreviations and offsets are resolved against the process's
 * local zone. One parameterised body serves both the table of readable texts and the table of
 * failing ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "dateutil/dateutil.h"
#include "tz_guard.h"

namespace {

using dateutil::Parse;
using dateutil::ParseWithLayout;

// Index of the first form whose pattern is found in the text, or -1.
int FirstMatchingForm(const std::string& text) {
  // The walk follows list order and stops at the first hit, so when several patterns are found in
  // one text the lowest index wins. The tests depend on that order as much as on the patterns.
  const auto& forms = dateutil::allDateStrings();
  for (size_t i = 0; i < forms.size(); ++i) {
    if (forms[i].Match(text)) return static_cast<int>(i);
  }
  // No form has this index, so an unrecognised text fails a comparison with any expected position.
  return -1;
}

TEST(DateForms, EachCanonicalTextIsRecognisedFirstByItsOwnForm) {
  TZGuard tz("UTC");
  // A text's position here is the index of the form it must be recognised by. A form inserted into
  // the list needs its example inserted at the same place, or the later pairs shift.
  const std::string examples[] = {
      "Mon Jan 2 15:04:05 2006",
      "Mon Jan 2 15:04:05 MST 2006",
      "Mon Jan 02 15:04:05 -0700 2006",
      "02 Jan 06 15:04 MST",
      "02 Jan 06 15:04 -0700",
      "Monday, 02-Jan-06 15:04:05 MST",
      "Mon, 02 Jan 2006 15:04:05 MST",
      "Mon, 02 Jan 2006 15:04:05 -0700",
      "2006-01-02T15:04:05-07:00",
      "2006-01-02T15:04:05.999999999-07:00",
  };
  // An assertion rather than an expectation: with unequal sizes the pairing by index means
  // nothing, and the look-up of element 9 further down could run past the end.
  ASSERT_EQ(dateutil::allDateStrings().size(), std::size(examples));
  for (size_t i = 0; i < std::size(examples); ++i) {
    SCOPED_TRACE(examples[i]);
    // Recognition and reading are checked apart: the pattern has to pick form i, then the layout
    // of the picked form has to accept the text.
    EXPECT_EQ(FirstMatchingForm(examples[i]), static_cast<int>(i));
    EXPECT_FALSE(Parse(examples[i]).err) << Parse(examples[i]).err.message();
  }
  // The forms are also reachable by name, in the same order.
  EXPECT_EQ(&dateutil::ANSIC(), &dateutil::allDateStrings()[0]);
  // Addresses are compared, so the named function must return the list's own element and not an
  // equal copy. Index 9 is the last of the ten forms.
  EXPECT_EQ(&dateutil::RFC3339Nano(), &dateutil::allDateStrings()[9]);
  EXPECT_EQ(dateutil::RFC1123Z().Layout, "Mon, 02 Jan 2006 15:04:05 -0700");
}

struct ParseCase {
  std::string text;
  std::string want;  // the time's text form, or the error message
  bool ok;
};

// Holds no state of its own; it gives the test body its parameter type and both instantiations a
// common suite to attach to.
class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Runs once for each row of both tables. The row's flag decides which half applies, so a row that
// succeeds when it should fail stops at the assertion on the error.
TEST_P(ParseTable, ReadsOrFails) {
  TZGuard tz("UTC");
  const ParseCase& c = GetParam();
  const dateutil::ParseResult r = Parse(c.text);
  if (c.ok) {
    // The time is only worth comparing after a successful read, so a failure ends the row here and
    // shows the parser's message.
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.time.String(), c.want);
  } else {
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), c.want);
    // A failed read must hand back the zero time, so no half-read date reaches a caller: month 13
    // in "2019-13-01T00:00:00Z" leaves nothing of the year 2019.
    EXPECT_TRUE(r.time.IsZero());
  }
}

// With TZ set to UTC a zero offset is the local one, so both "Z" and "+00:00" print as "+0000
// UTC". The text form drops trailing zeros of the fraction, turning .120000000 into .12, and a
// form without seconds, such as "02 Jan 06 15:04 UTC", reads them as 00.
INSTANTIATE_TEST_SUITE_P(
    KnownForms, ParseTable,
    ::testing::Values(
        ParseCase{"2019-01-02T03:04:05Z", "2019-01-02 03:04:05 +0000 UTC", true},
        // An offset that is not the local zone's keeps no name and is shown twice.
        ParseCase{"2019-01-02T03:04:05.123456789+02:00", "2019-01-02 03:04:05.123456789 +0200 +0200", true},
        ParseCase{"2019-01-02T03:04:05.120000000Z", "2019-01-02 03:04:05.12 +0000 UTC", true},
        ParseCase{"Mon Jan 2 15:04:05 2006", "2006-01-02 15:04:05 +0000 UTC", true},
        ParseCase{"Mon Jan 23 15:04:05 2006", "2006-01-23 15:04:05 +0000 UTC", true},
        // An abbreviation the local zone does not use keeps its name at offset zero.
        ParseCase{"Mon Jan 23 15:04:05 MST 2006", "2006-01-23 15:04:05 +0000 MST", true},
        ParseCase{"Mon Jan 02 15:04:05 -0700 2006", "2006-01-02 15:04:05 -0700 -0700", true},
        ParseCase{"02 Jan 06 15:04 -0700", "2006-01-02 15:04:00 -0700 -0700", true},
        ParseCase{"02 Jan 06 15:04 UTC", "2006-01-02 15:04:00 +0000 UTC", true},
        ParseCase{"Monday, 02-Jan-06 15:04:05 PST", "2006-01-02 15:04:05 +0000 PST", true},
        ParseCase{"Mon, 02 Jan 2006 15:04:05 GMT", "2006-01-02 15:04:05 +0000 GMT", true},
        ParseCase{"Mon, 02 Jan 2006 15:04:05 +0130", "2006-01-02 15:04:05 +0130 +0130", true},
        ParseCase{"2019-01-02T03:04:05+00:00", "2019-01-02 03:04:05 +0000 UTC", true},
        // Two-digit years: 69..99 are 19yy, 00..68 are 20yy.
        ParseCase{"02 Jan 69 15:04 UTC", "1969-01-02 15:04:00 +0000 UTC", true},
        ParseCase{"02 Jan 68 15:04 UTC", "2068-01-02 15:04:00 +0000 UTC", true},
        // The weekday is a name but not checked against the date.
        ParseCase{"Fri Jan 2 15:04:05 2006", "2006-01-02 15:04:05 +0000 UTC", true},
        ParseCase{"2020-02-29T00:00:00Z", "2020-02-29 00:00:00 +0000 UTC", true},
        // Fractions of one to nine digits, as quarry prints its times.
        ParseCase{"2016-06-13T21:44:05.0946124Z", "2016-06-13 21:44:05.0946124 +0000 UTC", true},
        ParseCase{"2019-01-02T03:04:05.5Z", "2019-01-02 03:04:05.5 +0000 UTC", true},
        ParseCase{"2019-01-02T03:04:05.123Z", "2019-01-02 03:04:05.123 +0000 UTC", true},
        ParseCase{"2019-01-02T03:04:05.1234567-05:30", "2019-01-02 03:04:05.1234567 -0530 -0530", true},
        ParseCase{"2019-01-02T03:04:05.000000001+01:00", "2019-01-02 03:04:05.000000001 +0100 +0100", true},
        ParseCase{"2019-01-02T03:04:05.9+00:00", "2019-01-02 03:04:05.9 +0000 UTC", true}));

// The messages show how far the reader got. If no pattern is found, only the text is named. If a
// layout element does not fit, the message quotes the unread rest and that element: "Mox Jan 2"
// fails at once and quotes everything, while "Mon Jab 2" has already used up "Mon" and quotes from
// "Jab" on. Out-of-range values and extra text are reported without the layout. Patterns are
// looser than layouts, since "Mox" is still recognised as the first form.
INSTANTIATE_TEST_SUITE_P(
    Failures, ParseTable,
    ::testing::Values(
        // Ten fraction digits: neither RFC 3339 pattern is found.
        ParseCase{"2019-01-02T03:04:05.1234567891Z", "Unknown date format: 2019-01-02T03:04:05.1234567891Z", false},
        ParseCase{"2019-01-02T03:04:05.Z", "Unknown date format: 2019-01-02T03:04:05.Z", false},
        // A fraction is recognised anywhere, but only the whole text is read.
        ParseCase{"at 2019-01-02T03:04:05.5Z",
                  "parsing time \"at 2019-01-02T03:04:05.5Z\" as \"2006-01-02T15:04:05.999999999Z07:00\": "
                  "cannot parse \"at 2019-01-02T03:04:05.5Z\" as \"2006\"",
                  false},
        ParseCase{"2019-01-02T03:04:60.5Z", "parsing time \"2019-01-02T03:04:60.5Z\": second out of range", false},
        ParseCase{"", "Unknown date format: ", false},
        ParseCase{"yesterday", "Unknown date format: yesterday", false},
        // Recognised by RFC3339, which then fails; no later form is tried.
        ParseCase{"2019-13-01T00:00:00Z", "parsing time \"2019-13-01T00:00:00Z\": month out of range", false},
        ParseCase{"2019-02-29T00:00:00Z", "parsing time \"2019-02-29T00:00:00Z\": day out of range", false},
        ParseCase{"2019-04-31T00:00:00Z", "parsing time \"2019-04-31T00:00:00Z\": day out of range", false},
        ParseCase{"2019-01-02T24:00:00Z", "parsing time \"2019-01-02T24:00:00Z\": hour out of range", false},
        ParseCase{"2019-01-02T23:60:00Z", "parsing time \"2019-01-02T23:60:00Z\": minute out of range", false},
        ParseCase{"2019-01-02T23:00:60Z", "parsing time \"2019-01-02T23:00:60Z\": second out of range", false},
        ParseCase{"Mon Jan 32 15:04:05 2006", "parsing time \"Mon Jan 32 15:04:05 2006\": day out of range", false},
        ParseCase{"The text start: 2019-01-02T03:04:05Z",
                  "parsing time \"The text start: 2019-01-02T03:04:05Z\" as \"2006-01-02T15:04:05Z07:00\": "
                  "cannot parse \"The text start: 2019-01-02T03:04:05Z\" as \"2006\"",
                  false},
        ParseCase{"Mon Jan 2 15:04:05 2006 and more",
                  "parsing time \"Mon Jan 2 15:04:05 2006 and more\": extra text: \" and more\"", false},
        // ANSIC recognises the text first and its failure is final, although
        // RFC3339 would read the date at the end.
        ParseCase{"Mon Jan 2 15:04:05 2006 2019-01-02T03:04:05Z",
                  "parsing time \"Mon Jan 2 15:04:05 2006 2019-01-02T03:04:05Z\": extra text: "
                  "\" 2019-01-02T03:04:05Z\"",
                  false},
        ParseCase{"Mox Jan 2 15:04:05 2006",
                  "parsing time \"Mox Jan 2 15:04:05 2006\" as \"Mon Jan _2 15:04:05 2006\": cannot parse "
                  "\"Mox Jan 2 15:04:05 2006\" as \"Mon\"",
                  false},
        ParseCase{"Mon Jab 2 15:04:05 2006",
                  "parsing time \"Mon Jab 2 15:04:05 2006\" as \"Mon Jan _2 15:04:05 2006\": cannot parse "
                  "\"Jab 2 15:04:05 2006\" as \"Jan\"",
                  false}));

TEST(ParseWithLayout, NamesIgnoreCaseAndBlankRunsMatchOneBlank) {
  TZGuard tz("UTC");
  const auto r = ParseWithLayout("Mon Jan _2 15:04:05 2006", "MONDAY jAN  7 09:08:07 2024");
  // "MONDAY" is read as "MON" and leaves "DAY", which is not a blank.
  EXPECT_TRUE(r.err);
  // The hour has one digit where the layout writes 15, and two blanks stand before the 7. Since 7
  // January 2024 was a Sunday, "mon" also shows that the weekday is not compared with the date.
  const auto ok = ParseWithLayout("Mon Jan _2 15:04:05 2006", "mon jAN  7 9:08:07 2024");
  ASSERT_FALSE(ok.err) << ok.err.message();
  EXPECT_EQ(ok.time.String(), "2024-01-07 09:08:07 +0000 UTC");
  // A layout with the long weekday name takes the long name in any case, here "tuesday", and the
  // year 19 becomes 2019.
  const auto longNames = ParseWithLayout("Monday, 02-Jan-06 15:04:05 MST", "tuesday, 03-dec-19 01:02:03 UTC");
  ASSERT_FALSE(longNames.err) << longNames.err.message();
  EXPECT_EQ(longNames.time.String(), "2019-12-03 01:02:03 +0000 UTC");
}

TEST(ParseWithLayout, FractionOfOneToNineDigits) {
  TZGuard tz("UTC");
  // The nines accept one to nine digits and also no fraction at all. Digits count from the left of
  // the point, so .1 is 100000000 ns and not 1, while .000000001 is 1.
  const std::string layout = "2006-01-02T15:04:05.999999999Z07:00";
  struct {
    const char* text;
    int32_t nsec;
  } cases[] = {
      {"2019-01-02T03:04:05.1Z", 100000000},
      {"2019-01-02T03:04:05.000000001Z", 1},
      {"2019-01-02T03:04:05Z", 0},
  };
  for (const auto& c : cases) {
    const auto r = ParseWithLayout(layout, c.text);
    ASSERT_FALSE(r.err) << c.text << ": " << r.err.message();
    EXPECT_EQ(r.time.nsec, c.nsec) << c.text;
  }
}

TEST(DateForms, FractionsOfAnyLengthAreTheSameInstantAsTheirNineDigitForm) {
  TZGuard tz("UTC");
  const struct {
    const char* text;
    const char* nineDigits;
  } cases[] = {
      {"2019-01-02T03:04:05.1Z", "2019-01-02T03:04:05.100000000Z"},
      {"2019-01-02T03:04:05.123+02:00", "2019-01-02T03:04:05.123000000+02:00"},
      {"2016-06-13T21:44:05.0946124Z", "2016-06-13T21:44:05.094612400Z"},
      {"2019-01-02T03:04:05.123456789-07:00", "2019-01-02T03:04:05.123456789-07:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The plain RFC3339 form stands one place earlier in the list, so index 9 also proves that its
    // pattern is not found in a text with a fraction.
    EXPECT_EQ(FirstMatchingForm(c.text), 9);  // RFC3339Nano
    const auto r = Parse(c.text);
    const auto want = Parse(c.nineDigits);
    ASSERT_FALSE(r.err) << r.err.message();
    ASSERT_FALSE(want.err) << want.err.message();
    EXPECT_EQ(r.time, want.time);
    // Comparing two times with == looks at the instant alone, so an offset lost in reading would
    // pass the line before; it needs this check of its own.
    EXPECT_EQ(r.time.offsetSec, want.time.offsetSec);
  }
}

TEST(ParseWithLayout, OffsetsGiveTheInstant) {
  TZGuard tz("UTC");
  const auto r = Parse("02 Jan 06 15:04 -0700");
  ASSERT_FALSE(r.err);
  const auto utc = Parse("2006-01-02T22:04:00Z");
  ASSERT_FALSE(utc.err);
  // 15:04 at seven hours west of UTC is 22:04 UTC, so the two are equal although their text forms
  // differ.
  EXPECT_EQ(r.time, utc.time);
  // Offsets count seconds east of UTC, which makes -0700 the negative number -25200.
  EXPECT_EQ(r.time.offsetSec, -7 * 3600);
  EXPECT_EQ(utc.time.sec, 1136239440);
}

// A zone with summer time, written as a rule so no zone database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(LocalZone, AbbreviationInEffectGivesTheLocalOffset) {
  // In a TZ rule the offset counts westward, so CET-1 lies one hour east of UTC. Summer time runs
  // from the last Sunday of March to the last Sunday of October, which puts 23 January in CET and
  // 23 July in CEST.
  TZGuard tz(kCentralEurope);
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"Mon Jan 23 15:04:05 CET 2006", "2006-01-23 15:04:05 +0100 CET"},
      {"Sun Jul 23 15:04:05 CEST 2006", "2006-07-23 15:04:05 +0200 CEST"},
      // Summer time's name in winter is not in effect: a foreign name, offset zero.
      {"Mon Jan 23 15:04:05 CEST 2006", "2006-01-23 15:04:05 +0000 CEST"},
      // A numeric offset equal to the local one is named after the local zone.
      {"Mon, 02 Jan 2006 15:04:05 +0100", "2006-01-02 15:04:05 +0100 CET"},
      {"Mon, 02 Jan 2006 15:04:05 +0200", "2006-01-02 15:04:05 +0200 +0200"},
      {"Mon Jan 23 15:04:05 UTC 2006", "2006-01-23 15:04:05 +0000 UTC"},
  };
  for (const auto& c : cases) {
    const auto r = Parse(c.text);
    ASSERT_FALSE(r.err) << c.text << ": " << r.err.message();
    EXPECT_EQ(r.time.String(), c.want) << c.text;
  }
  // The text form alone would not show whether the offset was applied to the instant: 15:04:05 CET
  // must be 14:04:05 UTC.
  const auto cet = Parse("Mon Jan 23 15:04:05 CET 2006");
  const auto utc = Parse("2006-01-23T14:04:05Z");
  EXPECT_EQ(cet.time, utc.time);
}

TEST(UnknownDateFormatError, CarriesTheText) {
  const dateutil::UnknownDateFormatError e{"next tuesday"};
  EXPECT_EQ(e.Message(), "Unknown date format: next tuesday");
  // The conversion to a general error has to keep the wording, which the failure table expects
  // from Parse for unrecognised texts.
  EXPECT_EQ(e.ToError().message(), e.Message());
}

}  // namespace
