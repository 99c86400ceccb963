// Parse diagnostics: which reports are shown at which level, the ring of the
// last parsed records and the dump of the stream around a failure.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

// Bytes whose value is their offset, so a dump shows where it was taken.
Bytes Ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// Four sound one-byte records at 0..3, then a text value of the wrong type
// whose failure leaves the position at `failAt`.
Bytes WithFailingText(size_t failAt) {
  // Covers offsets 0x00 to 0x2f. Bytes not overwritten below keep their offset as value, which
  // makes the dump windows easy to check.
  Bytes b = Ramp(0x30);
  b[0] = 0x02;
  b[1] = 0x03;
  b[2] = 0x04;
  b[3] = 0x00;
  // The text token and its type byte sit just before failAt: for 0x20 they are at 0x1e and 0x1f.
  // Type 0x02 is refused once both are read, so the position is then 0x20.
  b[failAt - 2] = 0x05;
  b[failAt - 1] = 0x02;
  return b;
}

// Three sound records fill the ring before the failing text.
void ParseThreeThenFail(Stream& s, int64_t textAt) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  for (int64_t i = 0; i < 3; ++i) ASSERT_FALSE(s.ParseAt(i).err);
  ASSERT_TRUE(s.ParseAt(textAt).err);
}

TEST(DiagnosticsTest, DumpAroundTheFailureWithTheLastParsedRecords) {
  SettingsGuard settings;
  Debug = true;
  Stream s(WithFailingText(0x20));
  LogCapture log(logging::LDebug);
  ParseThreeThenFail(s, 0x1e);
  EXPECT_EQ(s.Pos(), 0x20) << "the dump puts the position back";
  // The window is ten bytes before the position and five from it on: 0x16 to 0x1f, then 0x20 in
  // brackets up to 0x24. The failing element is itself the last entry of the ring.
  const std::string dump =
      "DEBUG - Relative offset: 0x00000020\n"
      "Last parsed elements : *evtx.BinXMLCloseStartElementTag, *evtx.BinXMLCloseEmptyElementTag, "
      "*evtx.BinXMLEndElementTag, *evtx.ValueText, \n"
      "16 17 18 19 1a 1b 1c 1d 05 02 >20< 21 22 23 24 \n"
      "r2 helper:\u00a0161718191a1b1c1d05022021222324\n";
  const std::string text = log.Text();
  EXPECT_NE(text.find(dump), std::string::npos) << text;
  // The report comes first, then its dump.
  const size_t report = text.find("PANIC - Bad type, must be (0x01) StringType: parsing *evtx.ValueText");
  ASSERT_NE(report, std::string::npos);
  EXPECT_LT(report, text.find("DEBUG - Relative offset"));
}

TEST(DiagnosticsTest, DumpWindowStartsAtZeroNearTheStart) {
  SettingsGuard settings;
  Debug = true;
  Bytes b = Ramp(0x30);
  b[2] = 0x05;
  b[3] = 0x02;
  Stream s(b);
  LogCapture log(logging::LDebug);
  ASSERT_TRUE(s.ParseAt(2).err);
  // The failure is at 4, so only four bytes come before it. The window is moved, not shortened: it
  // still shows 15 bytes, 00 to 0e.
  EXPECT_NE(log.Text().find("00 01 05 02 >04< 05 06 07 08 09 0a 0b 0c 0d 0e \n"), std::string::npos) << log.Text();
}

TEST(DiagnosticsTest, DumpWindowPastTheEndOfDataIsZero) {
  Stream s({0xAA, 0xBB, 0xCC, 0xDD});
  LogCapture log(logging::LDebug);
  s.reader().Seek(3);
  // Called directly, with no failed parse: ten bytes before and five after, from position 3. The
  // four real bytes are followed by eleven zeros to fill the 15.
  DebugReader(s.reader(), 10, 5);
  EXPECT_EQ(s.Pos(), 3);
  EXPECT_NE(log.Text().find("aa bb cc >dd< 00 00 00 00 00 00 00 00 00 00 00 \n"), std::string::npos) << log.Text();
}

TEST(DiagnosticsTest, WithoutDebugNothingIsRecordedOrDumped) {
  SettingsGuard settings;
  Stream s(WithFailingText(0x20));
  Debug = true;
  for (int64_t i = 0; i < 4; ++i) s.ParseAt(i);  // ring: the four tags
  Debug = false;
  {
    LogCapture log(logging::LDebug);
    // Were these four end-of-stream records put in the ring, they would push out all the tags
    // recorded above.
    Stream other({0x00, 0x00, 0x00, 0x00, 0x05, 0x02});
    for (int64_t i = 0; i < 4; ++i) other.ParseAt(i);
    ASSERT_TRUE(other.ParseAt(4).err);
    EXPECT_EQ(log.Count("PANIC - Bad type"), 1u);
    EXPECT_EQ(log.Text().find("Relative offset"), std::string::npos) << "no dump without Debug";
  }
  Debug = true;
  LogCapture log(logging::LDebug);
  // The ring holds four entries, so the failing text pushes out only the oldest tag, the close of
  // a start element. The other three survive from before Debug was turned off.
  ASSERT_TRUE(s.ParseAt(0x1e).err);
  EXPECT_NE(log.Text().find("Last parsed elements : *evtx.BinXMLCloseEmptyElementTag, *evtx.BinXMLEndElementTag, "
                            "*evtx.BinXMLEOF, *evtx.ValueText, \n"),
            std::string::npos)
      << log.Text();
}

TEST(DiagnosticsTest, MonitorProfileAlwaysRecordsAndDumps) {
  SettingsGuard settings;
  SetProfile(Profile::Monitor);
  // With Debug off, the profile alone has to turn on both recording and dumping.
  Debug = false;
  Stream s(WithFailingText(0x20));
  LogCapture log(logging::LDebug);
  ParseThreeThenFail(s, 0x1e);
  EXPECT_NE(log.Text().find("Last parsed elements : *evtx.BinXMLCloseStartElementTag, "
                            "*evtx.BinXMLCloseEmptyElementTag, *evtx.BinXMLEndElementTag, *evtx.ValueText, \n"),
            std::string::npos)
      << log.Text();
}

TEST(DiagnosticsTest, TheDumpIsShownAtDebugLevelOnly) {
  SettingsGuard settings;
  Debug = true;
  Stream s(WithFailingText(0x20));
  // Debug is on and the ring is filled, so only the log level keeps the dump out, while the report
  // itself still appears.
  LogCapture log(logging::LInfo);
  ParseThreeThenFail(s, 0x1e);
  EXPECT_EQ(log.Count("PANIC - Bad type, must be (0x01) StringType: parsing *evtx.ValueText"), 1u);
  EXPECT_EQ(log.Text().find("Relative offset"), std::string::npos);
}

TEST(DiagnosticsTest, RecordReportsAreShownAtEveryLevelWithTheStack) {
  Stream s({0x05, 0x02, 0x00, 0x00});
  LogCapture log(logging::LCritical);
  ASSERT_TRUE(s.ParseAt(0).err);
  // The stack text does not count as an entry of its own: there is one entry, although the full
  // text is longer.
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u) << log.Text();
  EXPECT_EQ(entries[0], "PANIC - Bad type, must be (0x01) StringType: parsing *evtx.ValueText");
  EXPECT_GT(log.Text().size(), entries[0].size() + 21) << "the stack text follows the report";
}

}  // namespace
}  // namespace evtx::testing
