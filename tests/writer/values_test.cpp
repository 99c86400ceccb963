// Value encoders, the fixed Windows types, text conversion and CRC-32.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/crc32.h"
#include "tests/support/text.h"
#include "tests/support/types.h"
#include "tests/support/value.h"
#include "tests/writer/hex.h"

namespace evtxwriter {
namespace {

using testing::hex;
using testing::toHex;

// The expected bytes are hex text that goes through hex(), so blanks may be placed freely to set
// fields apart.
struct EncodingCase {
  const char* label;
  Value value;
  uint8_t type;
  const char* bytes;
};

TEST(ValueTest, EncodesEveryTypeWithItsLayout) {
  // Numbers are little-endian and strings are UTF-16: U+1F600 becomes the pair D83D DE00, stored
  // as 3dd8 00de. Array types are the element type plus 0x80, and each string in an array ends
  // with a zero unit. A GUID stores its first three fields little-endian and the rest in text
  // order. A SID has a revision, a count, a 6-byte big-endian authority and little-endian
  // sub-authorities, so 500 becomes f4010000.
  const EncodingCase cases[] = {
      {"null", Value::null(), 0x00, ""},
      {"string", Value::string("ab"), 0x01, "6100 6200"},
      {"string with terminator", Value::string("ab", true), 0x01, "6100 6200 0000"},
      {"string outside the BMP", Value::string("\xC3\xA9\xF0\x9F\x98\x80"), 0x01, "e900 3dd8 00de"},
      {"ansi with terminator", Value::ansi("ab", true), 0x02, "61 62 00"},
      {"int8", Value::int8(-2), 0x03, "fe"},
      {"uint8", Value::uint8(0xAB), 0x04, "ab"},
      {"int16", Value::int16(-2), 0x05, "feff"},
      {"uint16", Value::uint16(0x1234), 0x06, "3412"},
      {"int32", Value::int32(-2), 0x07, "feffffff"},
      {"uint32", Value::uint32(0x01020304), 0x08, "04030201"},
      {"int64", Value::int64(-2), 0x09, "feffffffffffffff"},
      {"uint64", Value::uint64(0x0102030405060708ULL), 0x0A, "0807060504030201"},
      {"real32", Value::real32(1.0f), 0x0B, "0000803f"},
      {"real64", Value::real64(1.0), 0x0C, "000000000000f03f"},
      {"bool", Value::boolean(true), 0x0D, "01000000"},
      {"bool raw", Value::boolRaw(2), 0x0D, "02000000"},
      {"binary", Value::binary({0x0A, 0xFF}), 0x0E, "0aff"},
      {"guid in stored order", Value::guid(Guid::mustParse("03020100-0504-0706-0809-0A0B0C0D0E0F")), 0x0F,
       "000102030405060708090a0b0c0d0e0f"},
      {"size_t wide", Value::sizeT(5), 0x10, "0500000000000000"},
      {"size_t narrow", Value::sizeT(5, 4), 0x10, "05000000"},
      {"filetime", Value::fileTime(kUnixEpochFileTime), 0x11, "00803ed5deb19d01"},
      {"systemtime", Value::sysTime({2019, 3, 1, 4, 5, 6, 7, 123}), 0x12,
       "e307 0300 0100 0400 0500 0600 0700 7b00"},
      {"sid", Value::sid(Sid::mustParse("S-1-5-21-500")), 0x13, "01 02 000000000005 15000000 f4010000"},
      {"hex int32", Value::hexInt32(0x1F), 0x14, "1f000000"},
      {"hex int64", Value::hexInt64(5), 0x15, "0500000000000000"},
      {"binxml bytes", Value::binXml(hex("0f010100 00")), 0x21, "0f010100 00"},
      {"string array", Value::stringArray({"a", "bc"}), 0x81, "6100 0000 6200 6300 0000"},
      {"uint16 array", Value::uint16Array({1, 0x0203}), 0x86, "0100 0302"},
      {"uint64 array", Value::uint64Array({1}), 0x8A, "0100000000000000"},
      {"int8 array", Value::array(Int8Type, {Value::int8(-1), Value::int8(2)}), 0x83, "ff02"},
      {"sid array", Value::array(SidType, {Value::sid(Sid::mustParse("S-1-5")), Value::sid(Sid::mustParse("S-1-5-18"))}),
       0x93, "01 00 000000000005 01 01 000000000005 12000000"},
      {"empty guid array", Value::array(GuidType, {}), 0x8F, ""},
      {"raw pair", Value::raw(0x83, {1, 2}), 0x83, "0102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.value.type, c.type);
    EXPECT_EQ(toHex(c.value.data), toHex(hex(c.bytes)));
    // None of these values depends on its place in the chunk, so all have their bytes at once.
    EXPECT_FALSE(c.value.buildAt);
  }
}

TEST(ValueTest, DescriptorOverridesAreKept) {
  Value v = Value::uint32(7);
  // The overrides touch only the descriptor: it claims 9 bytes while the data keeps its real 4.
  // Tests can thus describe a value wrongly on purpose.
  v.withDescriptorSize(9).withDescriptorUnknown(0x55);
  EXPECT_EQ(v.descriptorSize, 9);
  EXPECT_EQ(v.descriptorUnknown, 0x55);
  EXPECT_EQ(v.data.size(), 4u);
}

TEST(GuidTest, ParsesTextFormsAndRejectsOthers) {
  const auto plain = Guid::parse("54849625-5478-4994-A5BA-3E3B0328C30D");
  const auto braced = Guid::parse("{54849625-5478-4994-a5ba-3e3b0328c30d}");
  ASSERT_TRUE(plain && braced);
  EXPECT_EQ(*plain, *braced);
  // Braces and letter case are not kept; the text form is always upper case without braces.
  EXPECT_EQ(plain->toString(), "54849625-5478-4994-A5BA-3E3B0328C30D");
  EXPECT_EQ(plain->data1(), 0x54849625u);
  // In turn: empty, one digit short, a wrong separator, a letter that is no hex digit, and a brace
  // that is never closed.
  for (const char* bad : {"", "54849625-5478-4994-A5BA-3E3B0328C30", "54849625+5478-4994-A5BA-3E3B0328C30D",
                          "5484962G-5478-4994-A5BA-3E3B0328C30D", "{54849625-5478-4994-A5BA-3E3B0328C30D"}) {
    EXPECT_FALSE(Guid::parse(bad)) << bad;
  }
}

TEST(SidTest, ParsesTextAndEncodesBigEndianAuthority) {
  // Both numbers are the largest that fit: 2^48 - 1 for the 6-byte authority and 2^32 - 1 for a
  // 4-byte sub-authority.
  const auto sid = Sid::parse("S-1-281474976710655-4294967295");
  ASSERT_TRUE(sid);
  EXPECT_EQ(toHex(sid->encode()), toHex(hex("01 01 ffffffffffff ffffffff")));
  EXPECT_EQ(sid->toString(), "S-1-281474976710655-4294967295");
  EXPECT_EQ(Sid::mustParse("S-1-5-18").toString(), "S-1-5-18");
  // Besides missing parts and trailing text, this covers numbers one too large for their field:
  // 4294967296 for a sub-authority and 256 for the one-byte revision.
  for (const char* bad : {"", "S-", "S-1", "X-1-5", "S-1-5-", "S-1-5-4294967296", "S-256-5", "S-1-5-18x"}) {
    EXPECT_FALSE(Sid::parse(bad)) << bad;
  }
}

TEST(FileTimeTest, ConvertsUnixTimes) {
  EXPECT_EQ(fileTimeFromUnix(0), kUnixEpochFileTime);
  // The second argument is in nanoseconds, and a FILETIME tick is 100 of them, so this adds
  // exactly one.
  EXPECT_EQ(fileTimeFromUnix(0, 100), kUnixEpochFileTime + 1);
  EXPECT_EQ(fileTimeFromUnix(1704067200), kDefaultStartTime);  // 2024-01-01T00:00:00Z
}

TEST(TextTest, NameHashMatchesRealFiles) {
  // Hashes as found in name records of real event logs.
  EXPECT_EQ(nameHash(u"Event"), 0x0CBA);
  EXPECT_EQ(nameHash(u"Data"), 0x6F8A);
  EXPECT_EQ(nameHash(u"xmlns"), 0x0FBC);
  EXPECT_EQ(nameHash(u"RelatedActivityID"), 0xC535);
  // With no characters the hash stays at zero.
  EXPECT_EQ(nameHash(u""), 0);
}

TEST(TextTest, Utf8ToUtf16ReplacesMalformedInput) {
  EXPECT_EQ(utf16("a\xC3\xA9"), u"a\u00E9");
  EXPECT_EQ(utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  // One bad byte gives one replacement character, and decoding goes on with the next byte, so the
  // z survives.
  EXPECT_EQ(utf16("a\xFFz"), u"a\uFFFDz");
  // A sequence cut off by the end of input gives one replacement for each of its bytes, whereas
  // the complete but forbidden surrogate below gives one for all three.
  EXPECT_EQ(utf16("\xE2\x82"), u"\uFFFD\uFFFD");  // cut-off sequence
  EXPECT_EQ(utf16("\xED\xA0\x80"), u"\uFFFD");    // encoded surrogate
}

TEST(Crc32Test, MatchesTheZlibPolynomial) {
  const std::string check = "123456789";
  // The size comes from the string, so the terminating zero is not part of the checksum.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(check.data()), check.size());
  EXPECT_EQ(crc32(bytes), 0xCBF43926u);
  // The second argument is the checksum of the preceding bytes. Feeding "1234" and then "56789"
  // must equal one pass over the whole text.
  EXPECT_EQ(crc32(bytes.subspan(4), crc32(bytes.subspan(0, 4))), 0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
  const Bytes zeros(32, 0);
  // Zero bytes still change the result, because the CRC register does not start at zero.
  EXPECT_EQ(crc32(zeros), 0x190A55ADu);
}

}  // namespace
}  // namespace evtxwriter
