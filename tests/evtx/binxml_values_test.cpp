// Typed substitution values: the bytes each type consumes, its text form,
// its event map form (shown as JSON), and its failures.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

#include "evtx/binxml/values.h"
#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

using evtxwriter::putU16;
using evtxwriter::putU32;
using evtxwriter::putU64;

// Each value under test starts here, 416 bytes into its stream, so consumed counts are differences
// from this position. The texts expected for unsupported types print it as "@ 0x000001a0" and must
// change along with it.
constexpr int64_t kValueAt = 0x1a0;

// Appends the units low byte first and adds neither a length nor a terminator: LE16({'a', 'b'}) is
// 61 00 62 00. A case that needs a terminating zero spells it out as a unit.
Bytes LE16(std::initializer_list<uint16_t> units) {
  Bytes b;
  for (uint16_t u : units) putU16(b, u);
  return b;
}
Bytes LE32(uint32_t v) {
  Bytes b;
  putU32(b, v);
  return b;
}
Bytes LE64(uint64_t v) {
  Bytes b;
  putU64(b, v);
  return b;
}
// The bit pattern of the double goes out unchanged, so a case controls the exact stored value and
// no decimal conversion is involved.
Bytes F64(double d) { return LE64(std::bit_cast<uint64_t>(d)); }
// The units follow the Windows SYSTEMTIME order: year, month, day of week, day, hour, minute,
// second, millisecond. In {2019, 3, 1, 4, 5, 6, 7, 123} the 1 is the weekday and the 4 is the day.
// Giving fewer than eight units makes a value that is cut short.
Bytes Sys(std::initializer_list<uint16_t> fields) { return LE16(fields); }

// One value and everything expected of it. A failing case still fills in the label, text and JSON,
// because a failed read must hand back a record holding whatever was read before the error.
struct ValueCase {
  std::string name;
  ValueDescriptor desc;
  Bytes data;  // the stream ends right after these bytes
  // The exact error message, empty when the read succeeds.
  std::string err;
  // Bytes the reader moved, on failure too. This is often not the size in the descriptor: a uint32
  // whose descriptor says 1 still consumes 4.
  int64_t consumed;
  std::string label;
  std::string text;  // String()
  std::string json;  // Repr() as JSON
};

// Takes the type before the size, whereas ValueDescriptor itself is initialised with the size
// first. Swapping the two here would still compile for small sizes.
ValueDescriptor D(uint8_t type, uint16_t size, int8_t unknown = 0) { return ValueDescriptor{size, type, unknown}; }

struct Parsed {
  ParseResult res;
  int64_t consumed;
};

// Places the reader itself, so a test can call it on a fresh stream. The position is taken after
// the parse whether or not it failed, which is how partial consumption becomes visible.
Parsed ParseValue(Stream& s, const ValueDescriptor& d) {
  s.reader().Seek(kValueAt);
  ParseResult res = ParseValueReader(s.ctx(), d, s.reader());
  return {res, s.Pos() - kValueAt};
}

// Reads one case twice from the same stream, first with ParseValueReader and then with
// ReadPlainValue, and holds both results to the same expectations. A new row in a table therefore
// covers both ways of reading.
void Check(const ValueCase& c) {
  SCOPED_TRACE(c.name);
  // The filler is non-zero, so a read that starts before the value picks up 0xEE bytes and gives a
  // wrong result instead of harmless zeros.
  Bytes bytes(kValueAt, 0xEE);
  bytes.insert(bytes.end(), c.data.begin(), c.data.end());
  Stream s(bytes);
  Parsed p = ParseValue(s, c.desc);
  EXPECT_EQ(p.res.err.message(), c.err);
  EXPECT_EQ(p.consumed, c.consumed);
  // Asserted after the error check because a record is required even when the parse failed. The
  // kind check that follows has to pass before the element may be cast to ValueRecord.
  ASSERT_NE(p.res.element, nullptr);
  ASSERT_EQ(p.res.element->kind, Kind::Value);
  EXPECT_EQ(TypeLabel(p.res.element), c.label);
  const auto& v = *static_cast<const ValueRecord*>(p.res.element);
  EXPECT_EQ(ValueString(v), c.text);
  std::string json;
  AppendJSON(json, ValueRepr(v));
  EXPECT_EQ(json, c.json);

  // The quick way for common values reads the same, or leaves the value
  // to the general way without reading anything.
  s.reader().Seek(kValueAt);
  // ReadPlainValue fills a record owned by the caller, unlike ParseValueReader, which returns a
  // pointer to one.
  ValueRecord slot;
  // A refusal must leave the reader untouched, since a caller would then start the general way
  // from the same position. If bytes had been consumed, that second attempt would begin in the
  // middle of the value.
  if (!ReadPlainValue(&slot, c.desc, s.reader())) {
    EXPECT_EQ(s.Pos(), kValueAt);
    return;
  }
  const ValueRecord* plain = &slot;
  // A row that expects an error must have been refused above. Truncated data and bad sizes are
  // left to the general way, which produces the message and the partial record.
  EXPECT_EQ(c.err, "") << "only values read whole take the quick way";
  EXPECT_EQ(s.Pos() - kValueAt, c.consumed);
  EXPECT_EQ(TypeLabel(plain), c.label);
  // The table has no column for Size, so the record from the general way serves as the reference.
  EXPECT_EQ(plain->Size, v.Size);
  EXPECT_EQ(ValueString(*plain), c.text);
  json.clear();
  AppendJSON(json, ValueRepr(*plain));
  EXPECT_EQ(json, c.json);
}

TEST(ValueTypesTest, NullStringsAndAnsiStrings) {
  // Strings are read as size / 2 units: size 5 gives two units and leaves a byte, while size 1
  // gives none and is an error, though size 0 is not. Data that ends between units gives "EOF",
  // and data that ends inside one gives "unexpected EOF". ANSI bytes keep their zeros and appear
  // in JSON as base64, so 61 62 00 becomes "YWIA"; missing bytes count as zeros.
  const ValueCase cases[] = {
      {"null skips its size", D(0x00, 3), {1, 2, 3}, "", 3, "*evtx.ValueNull", "", "null"},
      {"string of size 0", D(0x01, 0), {}, "", 0, "*evtx.ValueString", "", R"("")"},
      {"string of size 1", D(0x01, 1), {'a'}, "Not initialized slice", 0, "*evtx.ValueString", "", R"("")"},
      {"string of size 5 leaves the odd byte",
       D(0x01, 5),
       {'a', 0, 'b', 0, 'c'},
       "",
       4,
       "*evtx.ValueString",
       "ab",
       R"("ab")"},
      {"trailing zero units dropped", D(0x01, 8), LE16({'a', 'b', 0, 0}), "", 8, "*evtx.ValueString", "ab", R"("ab")"},
      {"inner zero unit kept", D(0x01, 6), LE16({'a', 0, 'b'}), "", 6, "*evtx.ValueString", std::string("a\0b", 3),
       R"("a\u0000b")"},
      {"lone high surrogate", D(0x01, 2), LE16({0xD800}), "", 2, "*evtx.ValueString", "\uFFFD", "\"\uFFFD\""},
      {"high surrogate then a letter", D(0x01, 4), LE16({0xD800, 'a'}), "", 4, "*evtx.ValueString", "\uFFFDa",
       "\"\uFFFDa\""},
      {"lone low surrogate", D(0x01, 4), LE16({0xDC00, 'a'}), "", 4, "*evtx.ValueString", "\uFFFDa", "\"\uFFFDa\""},
      {"surrogate pair", D(0x01, 4), LE16({0xD83D, 0xDE00}), "", 4, "*evtx.ValueString", "\U0001F600",
       "\"\U0001F600\""},
      {"string cut between units", D(0x01, 6), LE16({'a', 'b'}), "EOF", 4, "*evtx.ValueString", "ab", R"("ab")"},
      {"string cut inside a unit", D(0x01, 6), {'a', 0, 'b'}, "unexpected EOF", 3, "*evtx.ValueString", "a", R"("a")"},
      {"ansi of size 0", D(0x02, 0), {}, "Not initialized slice", 0, "*evtx.AnsiString", "", R"("")"},
      {"ansi bytes as they are",
       D(0x02, 3),
       {'a', 'b', 0},
       "",
       3,
       "*evtx.AnsiString",
       std::string("ab\0", 3),
       R"("YWIA")"},
      {"ansi cut short",
       D(0x02, 4),
       {'a', 'b'},
       "EOF",
       2,
       "*evtx.AnsiString",
       std::string("ab\0\0", 4),
       R"("YWIAAA==")"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ValueTypesTest, NumbersReadTheirNaturalWidthWhateverTheSize) {
  // Integers and reals appear in JSON as quoted strings. A number cut short consumes the bytes
  // that were there but keeps the value 0: {1, 2} for a uint32 moves the reader by 2 and prints
  // "0". Hexadecimal numbers are padded to at least four digits for the 32-bit type and eight for
  // the 64-bit type, and longer values are not cut.
  const ValueCase cases[] = {
      {"int8", D(0x03, 1), {0xff}, "", 1, "*evtx.ValueInt8", "-1", R"("-1")"},
      {"uint8", D(0x04, 1), {0xff}, "", 1, "*evtx.ValueUInt8", "255", R"("255")"},
      {"int16", D(0x05, 2), {0x00, 0x80}, "", 2, "*evtx.ValueInt16", "-32768", R"("-32768")"},
      {"uint16", D(0x06, 2), {0xff, 0xff}, "", 2, "*evtx.ValueUInt16", "65535", R"("65535")"},
      {"int32", D(0x07, 4), LE32(0xfffffffb), "", 4, "*evtx.ValueInt32", "-5", R"("-5")"},
      {"uint32, size says 1", D(0x08, 1), LE32(0xffffffff), "", 4, "*evtx.ValueUInt32", "4294967295",
       R"("4294967295")"},
      {"int64", D(0x09, 8), LE64(0x8000000000000000), "", 8, "*evtx.ValueInt64", "-9223372036854775808",
       R"("-9223372036854775808")"},
      {"uint64, size says 20", D(0x0A, 20), LE64(~0ULL), "", 8, "*evtx.ValueUInt64", "18446744073709551615",
       R"("18446744073709551615")"},
      {"uint32 cut short", D(0x08, 4), {1, 2}, "unexpected EOF", 2, "*evtx.ValueUInt32", "0", R"("0")"},
      {"uint32 with no data", D(0x08, 4), {}, "EOF", 0, "*evtx.ValueUInt32", "0", R"("0")"},
      {"real64", D(0x0C, 8), F64(1.5), "", 8, "*evtx.ValueReal64", "1.500000", R"("1.500000")"},
      {"real64 negative", D(0x0C, 8), F64(-0.25), "", 8, "*evtx.ValueReal64", "-0.250000", R"("-0.250000")"},
      {"real64 rounded", D(0x0C, 8), F64(0.1234567), "", 8, "*evtx.ValueReal64", "0.123457", R"("0.123457")"},
      {"real64 large", D(0x0C, 8), F64(1e20), "", 8, "*evtx.ValueReal64", "100000000000000000000.000000",
       R"("100000000000000000000.000000")"},
      // A flag is set unless its stored number is 0.
      {"bool 1", D(0x0D, 4), LE32(1), "", 4, "*evtx.ValueBool", "true", R"("true")"},
      {"bool 0", D(0x0D, 4), LE32(0), "", 4, "*evtx.ValueBool", "false", R"("false")"},
      {"bool 2", D(0x0D, 4), LE32(2), "", 4, "*evtx.ValueBool", "true", R"("true")"},
      {"bool -1", D(0x0D, 4), LE32(0xffffffff), "", 4, "*evtx.ValueBool", "true", R"("true")"},
      {"bool 65536", D(0x0D, 4), LE32(0x10000), "", 4, "*evtx.ValueBool", "true", R"("true")"},
      {"bool cut short", D(0x0D, 4), {1, 0}, "unexpected EOF", 2, "*evtx.ValueBool", "false", R"("false")"},
      {"hex32 zero", D(0x14, 4), LE32(0), "", 4, "*evtx.ValueHexInt32", "0x0000", R"("0x0000")"},
      {"hex32 padded", D(0x14, 4), LE32(0x1f), "", 4, "*evtx.ValueHexInt32", "0x001f", R"("0x001f")"},
      {"hex32 wide", D(0x14, 4), LE32(0x12345), "", 4, "*evtx.ValueHexInt32", "0x12345", R"("0x12345")"},
      {"hex64 padded", D(0x15, 8), LE64(5), "", 8, "*evtx.ValueHexInt64", "0x00000005", R"("0x00000005")"},
      {"hex64 wide", D(0x15, 8), LE64(0x8020000000000000), "", 8, "*evtx.ValueHexInt64", "0x8020000000000000",
       R"("0x8020000000000000")"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ValueTypesTest, BinaryGuidAndSid) {
  // Counting bytes show the byte order. The first three groups of a GUID are little-endian, so 00
  // 01 02 03 prints as 03020100, while the last eight bytes print in stored order.
  Bytes guid(16);
  for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(i);
  // Revision 1, two sub-authorities, a six-byte big-endian authority of 5, then the
  // sub-authorities as little-endian 32-bit numbers. The length comes from the count byte, 8 + 2 *
  // 4 = 16, which is why the descriptor size of 4 in the table does no harm.
  Bytes sid = {1, 2, 0, 0, 0, 0, 0, 5};
  putU32(sid, 21);
  putU32(sid, 500);
  // Authority bytes 01 02 03 04 05 06 read big-endian give 0x010203040506, which is 1108152157446.
  // A reader that took only the low 32 bits would print a smaller number.
  Bytes bigAuthority = {1, 1, 1, 2, 3, 4, 5, 6};
  putU32(bigAuthority, 0xffffffff);
  // The count promises two sub-authorities, but only one byte of the second follows. The read
  // stops after 8 + 4 + 1 = 13 bytes and the unfinished sub-authority stays 0.
  Bytes cutSid = {1, 2, 0, 0, 0, 0, 0, 5};
  putU32(cutSid, 21);
  cutSid.push_back(7);
  // A GUID cut short keeps the bytes that arrived: 01 to 05 give 04030201-0005 and zeros after
  // that. It reports "EOF" because it is read as a block of bytes, not number by number. A SID
  // with no sub-authorities is an error although its header is read in full and its text is
  // usable.
  const ValueCase cases[] = {
      {"binary", D(0x0E, 2), {0x0a, 0xff}, "", 2, "*evtx.ValueBinary", "0AFF", R"("0AFF")"},
      {"binary of size 0", D(0x0E, 0), {}, "", 0, "*evtx.ValueBinary", "", R"("")"},
      {"binary cut short", D(0x0E, 4), {0x0a, 0xff}, "EOF", 2, "*evtx.ValueBinary", "0AFF0000", R"("0AFF0000")"},
      {"guid", D(0x0F, 16), guid, "", 16, "*evtx.ValueGUID", "03020100-0504-0706-0809-0A0B0C0D0E0F",
       R"("03020100-0504-0706-0809-0A0B0C0D0E0F")"},
      {"guid cut short",
       D(0x0F, 16),
       {1, 2, 3, 4, 5},
       "EOF",
       5,
       "*evtx.ValueGUID",
       "04030201-0005-0000-0000-000000000000",
       R"("04030201-0005-0000-0000-000000000000")"},
      {"sid, size not used", D(0x13, 4), sid, "", 16, "*evtx.ValueSID", "S-1-5-21-500", R"("S-1-5-21-500")"},
      {"sid without sub-authorities",
       D(0x13, 8),
       {1, 0, 0, 0, 0, 0, 0, 5},
       "Not initialized slice",
       8,
       "*evtx.ValueSID",
       "S-1-5",
       R"("S-1-5")"},
      {"sid with a 48-bit authority", D(0x13, 12), bigAuthority, "", 12, "*evtx.ValueSID",
       "S-1-1108152157446-4294967295", R"("S-1-1108152157446-4294967295")"},
      {"sid cut inside a sub-authority", D(0x13, 16), cutSid, "unexpected EOF", 13, "*evtx.ValueSID", "S-1-5-21-0",
       R"("S-1-5-21-0")"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ValueTypesTest, StringTablesAndArrays) {
  Bytes u16s = LE16({1, 2, 65535});
  Bytes u64s = LE64(1);
  // The second element has all bits set, so a signed conversion anywhere on the way would show as
  // -1.
  putU64(u64s, ~0ULL);
  // Zeros end the entries of a string table and runs of them add no empty ones, so a,0,0,b,0 has
  // two entries. A last piece without its terminator is dropped. Empty tables and arrays print
  // "[]" as text but null in JSON. Elements of uint16 and uint64 arrays are bare JSON numbers, and
  // a size that is not a multiple of the element width fails before any byte is read.
  const ValueCase cases[] = {
      {"table a,0,0,b,0", D(0x81, 10), LE16({'a', 0, 0, 'b', 0}), "", 10, "*evtx.ValueStringTable", R"(["a", "b"])",
       R"(["a","b"])"},
      {"table without final terminator", D(0x81, 6), LE16({'a', 0, 'b'}), "", 6, "*evtx.ValueStringTable", R"(["a"])",
       R"(["a"])"},
      {"table text is not escaped", D(0x81, 8), LE16({'x', '"', 'y', 0}), "", 8, "*evtx.ValueStringTable", R"(["x"y"])",
       R"(["x\"y"])"},
      {"empty table", D(0x81, 0), {}, "", 0, "*evtx.ValueStringTable", "[]", "null"},
      {"table of terminators", D(0x81, 4), LE16({0, 0}), "", 4, "*evtx.ValueStringTable", "[]", "null"},
      {"table of odd size", D(0x81, 5), {'a', 0, 0, 0, 'b'}, "", 4, "*evtx.ValueStringTable", R"(["a"])", R"(["a"])"},
      {"uint16 array", D(0x86, 6), u16s, "", 6, "*evtx.ValueArrayUInt16", "[1 2 65535]", "[1,2,65535]"},
      {"uint16 array of size 0", D(0x86, 0), {}, "", 0, "*evtx.ValueArrayUInt16", "[]", "null"},
      {"uint16 array of size 3", D(0x86, 3), {1, 0, 2}, "Bad size data", 0, "*evtx.ValueArrayUInt16", "[]", "null"},
      {"uint16 array cut inside an element",
       D(0x86, 6),
       {1, 0, 2},
       "unexpected EOF",
       3,
       "*evtx.ValueArrayUInt16",
       "[1 0 0]",
       "[1,0,0]"},
      {"uint64 array", D(0x8A, 16), u64s, "", 16, "*evtx.ValueArrayUInt64", "[1 18446744073709551615]",
       "[1,18446744073709551615]"},
      {"uint64 array of size 12", D(0x8A, 12), Bytes(12, 1), "Bad size data", 0, "*evtx.ValueArrayUInt64", "[]",
       "null"},
  };
  for (const auto& c : cases) Check(c);
}

// The text is built from the descriptor and the start position alone, so none of the skipped bytes
// appear in it. The third descriptor field prints as an unsigned byte: -1 becomes 0xff. Type 0x10
// belongs here for sizes other than 4 and 8.
TEST(ValueTypesTest, UnsupportedTypesAreSkippedByTheirSize) {
  struct Case {
    uint8_t type;
    uint16_t size;
    int8_t unknown;
    std::string text;
  } cases[] = {
      {0x10, 5, 0x7f, "Unknown value: Size: 5 ValType: 0x10 Unk: 0x7f @ 0x000001a0"},
      {0x10, 0, 0, "Unknown value: Size: 0 ValType: 0x10 Unk: 0x00 @ 0x000001a0"},
      {0x10, 16, 0, "Unknown value: Size: 16 ValType: 0x10 Unk: 0x00 @ 0x000001a0"},
      // Arrays of nulls, ANSI strings, binary data and handles.
      {0x80, 2, 0, "Unknown value: Size: 2 ValType: 0x80 Unk: 0x00 @ 0x000001a0"},
      {0x82, 2, 0, "Unknown value: Size: 2 ValType: 0x82 Unk: 0x00 @ 0x000001a0"},
      {0x8E, 2, 0, "Unknown value: Size: 2 ValType: 0x8e Unk: 0x00 @ 0x000001a0"},
      {0x96, 4, 0, "Unknown value: Size: 4 ValType: 0x96 Unk: 0x00 @ 0x000001a0"},
      {0x20, 1, -1, "Unknown value: Size: 1 ValType: 0x20 Unk: 0xff @ 0x000001a0"},
      {0x23, 0, 0, "Unknown value: Size: 0 ValType: 0x23 Unk: 0x00 @ 0x000001a0"},
      {0x16, 2, 0, "Unknown value: Size: 2 ValType: 0x16 Unk: 0x00 @ 0x000001a0"},
      {0xA1, 2, 0, "Unknown value: Size: 2 ValType: 0xa1 Unk: 0x00 @ 0x000001a0"},
  };
  for (const auto& c : cases) {
    // The stream holds exactly the announced number of bytes, so the expected consumption equals
    // the size in the descriptor.
    Check(ValueCase{"type " + std::to_string(c.type), D(c.type, c.size, c.unknown), Bytes(c.size, 0x42), "", c.size,
                    "*evtx.UnkVal", c.text, "\"" + c.text + "\""});
  }
  // Never an error, even past the end of the data.
  Check(ValueCase{"size past the end",
                  D(0x23, 300),
                  {},
                  "",
                  300,
                  "*evtx.UnkVal",
                  "Unknown value: Size: 300 ValType: 0x23 Unk: 0x00 @ 0x000001a0",
                  "\"Unknown value: Size: 300 ValType: 0x23 Unk: 0x00 @ 0x000001a0\""});
}

TEST(ValueTypesTest, SizesAsWideAsTheirSize) {
  using evtxwriter::Value;
  // Here the descriptor size chooses the width, unlike the fixed-width numbers, which ignore it.
  // The digits are not padded, so zero is "0x0" and not "0x0000". A value cut short still takes
  // the bytes present, 5 of 8, and reads as 0.
  const ValueCase cases[] = {
      {"size_t of 4 bytes", D(0x10, 4), Value::sizeT(0x214, 4).data, "", 4, "*evtx.ValueSizeT", "0x214",
       R"("0x214")"},
      {"size_t of 8 bytes", D(0x10, 8), Value::sizeT(0xFFFFFFFFFFFFFFFFULL, 8).data, "", 8, "*evtx.ValueSizeT",
       "0xffffffffffffffff", R"("0xffffffffffffffff")"},
      {"size_t zero", D(0x10, 8), Value::sizeT(0, 8).data, "", 8, "*evtx.ValueSizeT", "0x0", R"("0x0")"},
      {"size_t of 4 bytes holding the high bit", D(0x10, 4), Value::sizeT(0x80000000, 4).data, "", 4,
       "*evtx.ValueSizeT", "0x80000000", R"("0x80000000")"},
      // Any other size is not a size_t: skipped, as before.
      {"size_t of 5 bytes", D(0x10, 5), Bytes(5, 0x42), "", 5, "*evtx.UnkVal",
       "Unknown value: Size: 5 ValType: 0x10 Unk: 0x00 @ 0x000001a0",
       R"("Unknown value: Size: 5 ValType: 0x10 Unk: 0x00 @ 0x000001a0")"},
      {"size_t cut short", D(0x10, 8), {0x14, 0x02, 0, 0, 0}, "unexpected EOF", 5, "*evtx.ValueSizeT", "0x0",
       R"("0x0")"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ValueTypesTest, Real32WrittenAsReal64) {
  using evtxwriter::Value;
  // Six decimals are printed, so 1e-7 shows as 0.000000. The largest float prints its exact
  // integer digits, which needs the widened value and not a rounded short form. A descriptor size
  // of 8 still reads 4 bytes. Infinity and not-a-number print as "-Inf" and "NaN", not in the
  // lower-case spelling of printf.
  const ValueCase cases[] = {
      {"zero", D(0x0B, 4), Value::real32(0.0f).data, "", 4, "*evtx.ValueReal32", "0.000000", R"("0.000000")"},
      {"negative", D(0x0B, 4), Value::real32(-1.5f).data, "", 4, "*evtx.ValueReal32", "-1.500000",
       R"("-1.500000")"},
      {"rounded to six decimals", D(0x0B, 4), Value::real32(0.1f).data, "", 4, "*evtx.ValueReal32", "0.100000",
       R"("0.100000")"},
      {"small", D(0x0B, 4), Value::real32(1e-7f).data, "", 4, "*evtx.ValueReal32", "0.000000", R"("0.000000")"},
      {"largest", D(0x0B, 4), Value::real32(3.4028234663852886e38f).data, "", 4, "*evtx.ValueReal32",
       "340282346638528859811704183484516925440.000000", R"("340282346638528859811704183484516925440.000000")"},
      {"size says 8", D(0x0B, 8), Value::real32(2.0f).data, "", 4, "*evtx.ValueReal32", "2.000000",
       R"("2.000000")"},
      {"infinite", D(0x0B, 4), LE32(0xff800000), "", 4, "*evtx.ValueReal32", "-Inf", R"("-Inf")"},
      {"not a number", D(0x0B, 4), LE32(0x7fc00000), "", 4, "*evtx.ValueReal32", "NaN", R"("NaN")"},
      {"cut short", D(0x0B, 4), {0, 0}, "unexpected EOF", 2, "*evtx.ValueReal32", "0.000000", R"("0.000000")"},
  };
  for (const auto& c : cases) Check(c);
}

// One element type of the arrays: three elements, and how each is written
// as text (String) and in JSON (its map form's text).
struct ArrayCase {
  // The type of a single element. The test sets bit 0x80 to turn it into the array type, for
  // example 0x03 into 0x83.
  uint8_t type;
  // The end of the record label, appended to "*evtx.ValueArray".
  std::string label;
  // Three elements are needed, because the test takes prefixes of 0, 1 and 3 of them.
  std::vector<evtxwriter::Value> items;
  // One text per item, in the same order. The JSON form uses these as well, in quotes, unless the
  // next field gives others.
  std::vector<std::string> texts;
  std::vector<std::string> json;  // empty: as texts
};

// Joins the first n items, each wrapped in quote: {"a", "b"} with n = 2, a comma and a double
// quote gives "a","b". The caller adds the brackets, and n must not exceed the number of items.
std::string Joined(const std::vector<std::string>& items, size_t n, const std::string& sep, const std::string& quote) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? sep : "") + quote + items[i] + quote;
  return s;
}

// The uint16 and uint64 arrays are missing from this table on purpose of form: their JSON elements
// are bare numbers, while the expectation built here puts quotes around each element.
// StringTablesAndArrays covers those two.
TEST(ValueTypesTest, ArraysOfEveryFixedWidthType) {
  using evtxwriter::Value;
  namespace vt = evtxwriter;
  TimeZoneGuard paris("Europe/Paris");  // texts of file times are local, their map forms UTC
  // File times count steps of 100 ns from 1601, and this many lead to the start of 1970. Adding
  // 5000000 is half a second, and adding 36000000001 is one hour and one step.
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  const vt::Guid g1 = vt::Guid::mustParse("03020100-0504-0706-0809-0A0B0C0D0E0F");
  const vt::Guid g2 = vt::Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  // For system times the text prints the stored fields as they are, while JSON carries them over
  // into a real date. Month 13 of 2019 becomes January 2020, and day 0 of March 2020 becomes 29
  // February.
  const ArrayCase types[] = {
      {0x03, "Int8", {Value::int8(-1), Value::int8(0), Value::int8(127)}, {"-1", "0", "127"}, {}},
      {0x04, "UInt8", {Value::uint8(255), Value::uint8(0), Value::uint8(7)}, {"255", "0", "7"}, {}},
      {0x05, "Int16", {Value::int16(-32768), Value::int16(1), Value::int16(32767)}, {"-32768", "1", "32767"}, {}},
      {0x07, "Int32", {Value::int32(-5), Value::int32(0), Value::int32(2147483647)}, {"-5", "0", "2147483647"}, {}},
      {0x08, "UInt32", {Value::uint32(4294967295u), Value::uint32(0), Value::uint32(17)}, {"4294967295", "0", "17"},
       {}},
      {0x09, "Int64", {Value::int64(INT64_MIN), Value::int64(-1), Value::int64(42)},
       {"-9223372036854775808", "-1", "42"}, {}},
      {0x0B, "Real32", {Value::real32(1.5f), Value::real32(-0.25f), Value::real32(0)},
       {"1.500000", "-0.250000", "0.000000"}, {}},
      {0x0C, "Real64", {Value::real64(2.5), Value::real64(-1e20), Value::real64(0.1234567)},
       {"2.500000", "-100000000000000000000.000000", "0.123457"}, {}},
      {0x0D, "Bool", {Value::boolRaw(0), Value::boolRaw(1), Value::boolRaw(-1)}, {"false", "true", "true"}, {}},
      {0x0F, "GUID", {Value::guid(g1), Value::guid(g2), Value::guid(vt::Guid{})},
       {"03020100-0504-0706-0809-0A0B0C0D0E0F", "54849625-5478-4994-A5BA-3E3B0328C30D",
        "00000000-0000-0000-0000-000000000000"},
       {}},
      {0x10, "SizeT", {Value::sizeT(0), Value::sizeT(0x214), Value::sizeT(~0ULL)},
       {"0x0", "0x214", "0xffffffffffffffff"}, {}},
      {0x11, "FileTime",
       {Value::fileTime(kEpoch), Value::fileTime(kEpoch + 5000000), Value::fileTime(kEpoch + 36000000001ULL)},
       {"1970-01-01T01:00:00+01:00", "1970-01-01T01:00:00.5+01:00", "1970-01-01T02:00:00.0000001+01:00"},
       {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00.5Z", "1970-01-01T01:00:00.0000001Z"}},
      {0x12, "SysTime",
       {Value::sysTime({2019, 3, 1, 4, 5, 6, 7, 123}), Value::sysTime({2019, 13, 0, 1, 0, 0, 0, 0}),
        Value::sysTime({2020, 3, 0, 0, 12, 0, 0, 0})},
       {"2019-3-4T5:6:7.123Z", "2019-13-1T0:0:0.0Z", "2020-3-0T12:0:0.0Z"},
       {"2019-03-04T05:06:07.123Z", "2020-01-01T00:00:00Z", "2020-02-29T12:00:00Z"}},
      {0x13, "SID",
       {Value::sid(vt::Sid::mustParse("S-1-5-21-1-2-3-500")), Value::sid(vt::Sid::mustParse("S-1-0")),
        Value::sid(vt::Sid::mustParse("S-1-5-18"))},
       {"S-1-5-21-1-2-3-500", "S-1-0", "S-1-5-18"}, {}},
      {0x14, "HexInt32", {Value::hexInt32(0x1f), Value::hexInt32(0), Value::hexInt32(0x12345)},
       {"0x001f", "0x0000", "0x12345"}, {}},
      {0x15, "HexInt64", {Value::hexInt64(5), Value::hexInt64(0x8020000000000000ULL), Value::hexInt64(0)},
       {"0x00000005", "0x8020000000000000", "0x00000000"}, {}},
  };
  for (const ArrayCase& t : types) {
    const uint8_t type = t.type | 0x80;
    const std::string label = "*evtx.ValueArray" + t.label;
    const auto& json = t.json.empty() ? t.texts : t.json;
    // No element, one and several: the first checks the null form in JSON, the second that no
    // separator is printed, and the last the separators and the step from element to element.
    for (size_t n : {0, 1, 3}) {
      const Bytes data = Value::array(t.type, std::vector<Value>(t.items.begin(), t.items.begin() + n)).data;
      const auto size = static_cast<uint16_t>(data.size());
      Check({t.label + " array of " + std::to_string(n), D(type, size), data, "", size, label,
             "[" + Joined(t.texts, n, " ", "") + "]", n == 0 ? "null" : "[" + Joined(json, n, ",", "\"") + "]"});
    }
    // A size that is not a whole number of elements: nothing read.
    Bytes ragged = Value::array(t.type, t.items).data;
    // One byte more than three elements, so for elements wider than a byte the total is no
    // multiple of the width. For SIDs the single byte left over cannot hold the 8-byte header of
    // another one.
    ragged.push_back(0x42);
    // Elements of one byte fit any size, so for these two types the extra byte would simply be a
    // fourth element.
    if (t.type != 0x03 && t.type != 0x04) {
      const auto size = static_cast<uint16_t>(ragged.size());
      Check({t.label + " array of a ragged size", D(type, size), ragged, "Bad size data", 0, label, "[]", "null"});
    }
  }
}

TEST(ValueTypesTest, ArraysOfSizesAndSIDsFindTheirElements) {
  using evtxwriter::Value;
  namespace vt = evtxwriter;
  // size_t elements are 8 bytes wide, or 4 when the size is not a multiple of 8.
  const Bytes narrow = Value::array(0x10, {Value::sizeT(1, 4), Value::sizeT(0x214, 4), Value::sizeT(3, 4)}).data;
  // Eight bytes are a multiple of 8 and so make one wide element. Two 4-byte sizes would also take
  // 8 bytes and be read as a single number, which is why the narrow case uses three of them, 12
  // bytes.
  const Bytes wide = Value::array(0x10, {Value::sizeT(0x100000002ULL)}).data;
  const Bytes sids = Value::array(0x13, {Value::sid(vt::Sid::mustParse("S-1-5-18")), Value::sid(vt::Sid::mustParse("S-1-5"))}).data;
  // The last SID claims one more sub-authority than the size holds.
  Bytes overlong = sids;
  // The first SID takes 12 bytes, so offset 13 is the count byte of the second. With a count of 1
  // that SID needs 12 bytes, but only 8 of the 20 remain.
  overlong[13] = 1;
  // A bad division into elements is found before the reader moves, hence the consumed count of 0.
  // A size of 16 leaves 4 bytes after the first SID, too few for a header. Missing data is
  // different: with 14 of 20 bytes the second SID has its revision and count, and its authority
  // reads as 0, giving "S-1-0".
  const ValueCase cases[] = {
      {"three 4-byte sizes", D(0x90, 12), narrow, "", 12, "*evtx.ValueArraySizeT", "[0x1 0x214 0x3]",
       R"(["0x1","0x214","0x3"])"},
      {"one 8-byte size", D(0x90, 8), wide, "", 8, "*evtx.ValueArraySizeT", "[0x100000002]", R"(["0x100000002"])"},
      {"sizes of 6 bytes", D(0x90, 6), Bytes(6, 1), "Bad size data", 0, "*evtx.ValueArraySizeT", "[]", "null"},
      {"sids", D(0x93, 20), sids, "", 20, "*evtx.ValueArraySID", "[S-1-5-18 S-1-5]", R"(["S-1-5-18","S-1-5"])"},
      {"sid past the size", D(0x93, 20), overlong, "Bad size data", 0, "*evtx.ValueArraySID", "[]", "null"},
      {"sid header cut by the size", D(0x93, 16), sids, "Bad size data", 0, "*evtx.ValueArraySID", "[]", "null"},
      // Past the end of the data: what is missing reads as zeros.
      {"sids cut short", D(0x93, 20), Bytes(sids.begin(), sids.begin() + 14), "EOF", 14, "*evtx.ValueArraySID",
       "[S-1-5-18 S-1-0]", R"(["S-1-5-18","S-1-0"])"},
      {"int32s cut inside an element", D(0x87, 12), {5, 0, 0, 0, 6, 0}, "unexpected EOF", 6,
       "*evtx.ValueArrayInt32", "[5 0 0]", R"(["5","0","0"])"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ValueTypesTest, TypedReadsFollowTheTexts) {
  using evtxwriter::Value;
  Bytes bytes(kValueAt, 0xEE);
  const Bytes data = Value::array(0x0D, {Value::boolRaw(0), Value::boolRaw(2), Value::boolRaw(-1)}).data;
  bytes.insert(bytes.end(), data.begin(), data.end());
  // The system time has no header of its own, so its 16 bytes can be read below as an array with a
  // single element.
  for (const Bytes& more : {Value::real32(-0.5f).data, Value::sysTime({2019, 3, 1, 4, 5, 6, 7, 123}).data}) {
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  Stream s(bytes);
  s.reader().Seek(kValueAt);
  // Reads at the current position and leaves the reader after the value, so the calls below must
  // follow the order of the bytes: 12 for the flags, 4 for the real, 16 for the time. The returned
  // records live in the arena of the stream and must not outlive it.
  const auto read = [&s](const ValueDescriptor& d) {
    ParseResult r = ParseValueReader(s.ctx(), d, s.reader());
    EXPECT_FALSE(r.err) << r.err.message();
    return static_cast<const ValueRecord*>(r.element);
  };
  const ValueRecord* flags = read(D(0x8D, 12));
  const ValueRecord* real = read(D(0x0B, 4));
  const ValueRecord* times = read(D(0x92, 16));

  const std::vector<ValueRecord> f = ArrayElements(*flags);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_FALSE(ValueFlag(f[0]));
  EXPECT_TRUE(ValueFlag(f[1]));
  EXPECT_TRUE(ValueFlag(f[2]));
  // The stored number survives next to its reading as a flag: a 32-bit -1 is sign-extended to 64
  // bits and not reduced to 1.
  EXPECT_EQ(static_cast<int64_t>(f[2].u), -1);
  EXPECT_EQ(ValueReal(*real), -0.5);
  const std::vector<ValueRecord> t = ArrayElements(*times);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].vkind, ValueKind::ValueSysTime);
  EXPECT_EQ(SysTimeString(t[0].sys), "2019-3-4T5:6:7.123Z");
  // An array without a list has no elements.
  ValueRecord none;
  // Only the kind is set, as if the array had been recorded without any elements being read.
  none.vkind = ValueKind::ValueArrayInt8;
  EXPECT_TRUE(ArrayElements(none).empty());
}

TEST(ValueTypesTest, FileTimes) {
  // The profile set further down is process-wide, and without this guard the tests that run later
  // would see whole-second file times.
  SettingsGuard settings;
  // With UTC as the local zone the text and JSON forms agree, so the cases in the table can expect
  // the same string for both.
  TimeZoneGuard utc("UTC");
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  // The count is signed: all bits set means one step before 1601, not a date far in the future.
  // Trailing zeros of the fraction are dropped, and a whole second has no fraction at all.
  const ValueCase cases[] = {
      {"unix epoch", D(0x11, 8), LE64(kEpoch), "", 8, "*evtx.ValueFileTime", "1970-01-01T00:00:00Z",
       R"("1970-01-01T00:00:00Z")"},
      {"zero ticks", D(0x11, 8), LE64(0), "", 8, "*evtx.ValueFileTime", "1601-01-01T00:00:00Z",
       R"("1601-01-01T00:00:00Z")"},
      {"one tick after the epoch", D(0x11, 8), LE64(kEpoch + 1), "", 8, "*evtx.ValueFileTime",
       "1970-01-01T00:00:00.0000001Z", R"("1970-01-01T00:00:00.0000001Z")"},
      {"one tick before the epoch", D(0x11, 8), LE64(kEpoch - 1), "", 8, "*evtx.ValueFileTime",
       "1969-12-31T23:59:59.9999999Z", R"("1969-12-31T23:59:59.9999999Z")"},
      {"negative ticks", D(0x11, 8), LE64(~0ULL), "", 8, "*evtx.ValueFileTime", "1600-12-31T23:59:59.9999999Z",
       R"("1600-12-31T23:59:59.9999999Z")"},
      {"largest ticks", D(0x11, 8), LE64(0x7fffffffffffffffULL), "", 8, "*evtx.ValueFileTime",
       "30828-09-14T02:48:05.4775807Z", R"("30828-09-14T02:48:05.4775807Z")"},
  };
  for (const auto& c : cases) Check(c);

  // The text form is in the local zone; the map form is always printed in UTC.
  {
    // Limited to this block, so the zone is UTC again for the monitor cases, whose expected texts
    // end in Z.
    TimeZoneGuard paris("Europe/Paris");
    Check({"local zone", D(0x11, 8), LE64(kEpoch + 5000000), "", 8, "*evtx.ValueFileTime",
           "1970-01-01T01:00:00.5+01:00", R"("1970-01-01T00:00:00.5Z")"});
  }

  SetProfile(Profile::Monitor);
  // 15000000 steps are 1.5 seconds, and the half second is dropped, not rounded up.
  Check({"monitor profile: whole seconds", D(0x11, 8), LE64(kEpoch + 15000000), "", 8, "*evtx.ValueFileTime",
         "1970-01-01T00:00:01Z", R"("1970-01-01T00:00:01Z")"});
  // Before the epoch the fraction is cut toward zero: -1.5 seconds becomes -1, which is 23:59:59.
  // Rounding down would give 23:59:58.
  Check({"monitor profile: before the epoch", D(0x11, 8), LE64(kEpoch - 15000000), "", 8, "*evtx.ValueFileTime",
         "1969-12-31T23:59:59Z", R"("1969-12-31T23:59:59Z")"});
}

TEST(ValueTypesTest, SystemTimes) {
  // The text shows the raw fields without padding, even impossible ones such as second 60 and
  // millisecond 1500. JSON carries them over: 23:59:60 plus 1.5 seconds is 00:00:01.5 on the next
  // day. In the case cut short the day was never read and stays 0, so March 2019 turns into 28
  // February.
  const ValueCase cases[] = {
      {"plain", D(0x12, 16), Sys({2019, 3, 1, 4, 5, 6, 7, 123}), "", 16, "*evtx.ValueSysTime", "2019-3-4T5:6:7.123Z",
       R"("2019-03-04T05:06:07.123Z")"},
      {"month 13", D(0x12, 16), Sys({2019, 13, 0, 1, 0, 0, 0, 0}), "", 16, "*evtx.ValueSysTime", "2019-13-1T0:0:0.0Z",
       R"("2020-01-01T00:00:00Z")"},
      {"day 0", D(0x12, 16), Sys({2020, 3, 0, 0, 12, 0, 0, 0}), "", 16, "*evtx.ValueSysTime", "2020-3-0T12:0:0.0Z",
       R"("2020-02-29T12:00:00Z")"},
      {"seconds and milliseconds roll over", D(0x12, 16), Sys({2019, 12, 2, 31, 23, 59, 60, 1500}), "", 16,
       "*evtx.ValueSysTime", "2019-12-31T23:59:60.1500Z", R"("2020-01-01T00:00:01.5Z")"},
      {"cut short", D(0x12, 16), Sys({2019, 3, 1}), "EOF", 6, "*evtx.ValueSysTime", "2019-3-0T0:0:0.0Z",
       R"("2019-02-28T00:00:00Z")"},
  };
  for (const auto& c : cases) Check(c);
}

// SIDs, GUIDs and hexadecimal numbers written one after another, as the
// events of a log write them: the same one again, then others differing in
// one byte or in the revision, then the first again.
TEST(ValueTypesTest, SIDsGUIDsAndHexNumbersInSequence) {
  // The records hold plain pointers into these buffers, so the list must stay alive and unchanged
  // in content until the last text is made.
  std::list<std::vector<uint8_t>> kept;  // the SIDs' bytes
  // The bytes begin with the six-byte authority, because revision and count are separate fields of
  // the record. The count follows from the length: 10 bytes give (10 - 6) / 4 = 1 sub-authority,
  // and 26 bytes give 5.
  auto sid = [&kept](uint8_t revision, std::vector<uint8_t> bytes) {
    ValueRecord v;
    v.kind = Kind::Value;
    v.vkind = ValueKind::ValueSID;
    v.sidRevision = revision;
    v.sidCount = static_cast<uint8_t>((bytes.size() - 6) / 4);
    // The count has to be computed before this move, and the pointer and length have to come from
    // the stored copy after it, since the argument no longer holds the bytes.
    kept.push_back(std::move(bytes));
    v.data = kept.back().data();
    v.len = static_cast<uint32_t>(kept.back().size());
    return v;
  };
  auto text = [](const ValueRecord& v) {
    // The buffer starts at the upper bound for this SID and is then cut to what WriteSID wrote,
    // using the end pointer it returns.
    std::string s(SIDTextMaxBytes(v), '\0');
    s.resize(static_cast<size_t>(WriteSID(s.data(), v) - s.data()));
    return s;
  };
  const ValueRecord system = sid(1, {0, 0, 0, 0, 0, 5, 18, 0, 0, 0});
  const ValueRecord local = sid(1, {0, 0, 0, 0, 0, 5, 19, 0, 0, 0});
  // The bytes equal those of the first SID and only the revision differs, so a comparison of the
  // bytes alone would wrongly treat the two as the same.
  const ValueRecord otherRevision = sid(2, {0, 0, 0, 0, 0, 5, 18, 0, 0, 0});
  // The last sub-authority is E9 03 00 00, little-endian for 0x3E9, which is 1001.
  const ValueRecord user = sid(1, {0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0});
  const ValueRecord many = sid(1, {0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0});
  const std::pair<const ValueRecord*, const char*> sids[] = {
      {&system, "S-1-5-18"}, {&system, "S-1-5-18"}, {&local, "S-1-5-19"},         {&system, "S-1-5-18"},
      {&otherRevision, "S-2-5-18"}, {&user, "S-1-5-21-1-2-3-1001"}, {&user, "S-1-5-21-1-2-3-1001"},
      {&many, "S-1-5-1-2-3-4-5-6"}, {&many, "S-1-5-1-2-3-4-5-6"}, {&system, "S-1-5-18"},
  };
  for (const auto& [v, want] : sids) EXPECT_EQ(text(*v), want);

  const uint8_t a[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  uint8_t b[16];
  std::memcpy(b, a, 16);
  // Only the last byte differs, so a comparison that stops early would take the two GUIDs for
  // equal.
  b[15] = 0x01;
  const char* wantA = "00112233-4455-6677-8899-AABBCCDDEEFF";
  const char* wantB = "00112233-4455-6677-8899-AABBCCDDEE01";
  for (const char* want : {wantA, wantA, wantB, wantA, wantB, wantB}) {
    // Compares pointers, not text. That works because the list above holds the very pointers wantA
    // and wantB, and it picks the bytes that belong to each expected text.
    EXPECT_EQ(GUIDString(want == wantA ? a : b), want);
  }

  // Keywords and other hexadecimal numbers, the same value at another
  // width among them.
  const struct {
    uint64_t v;
    // Also the least number of digits printed: the value 1 gives 0x00000001 at width 8 and 0x0001
    // at width 4. Larger values print all their digits, such as the nine of 0x123456789.
    int width;
    const char* text;
  } hex[] = {
      {0x8080000000000000ULL, 8, "0x8080000000000000"}, {0x8080000000000000ULL, 8, "0x8080000000000000"},
      {0x1, 8, "0x00000001"},  {0x1, 4, "0x0001"}, {0x1, 4, "0x0001"}, {0x8080000000000000ULL, 8, "0x8080000000000000"},
      {0, 4, "0x0000"},        {0x123456789ULL, 8, "0x123456789"},
  };
  for (const auto& h : hex) {
    char buf[kHexTextMaxBytes];
    // The result of WriteHexText bounds the string, so the buffer needs no terminating zero and
    // leftovers beyond the written text are ignored.
    EXPECT_EQ(std::string(buf, WriteHexText(buf, h.v, h.width)), h.text);
  }
}

}  // namespace
}  // namespace evtx::testing
