/*
 * Decodes byte buffers into scalars, arrays, vectors and records and compares the values, the
 * error and the final reader position. A record lists its members in Fields(), and the decoder
 * walks that list in order, going into nested records and arrays. Vectors come in two forms:
 * Unmarshal reads an 8-byte length first, while UnmarshaInitSlice fills the length the vector
 * already has. Targets are preset to recognisable values, so that what a failed decode leaves
 * untouched can be seen.
 */
#include "encoding/unmarshal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "encoding/reader.h"

namespace {

using encoding::BigEndian;
using encoding::LittleEndian;
using encoding::MemReader;
using encoding::Unmarshal;
using encoding::UnmarshaInitSlice;
using Bytes = std::vector<uint8_t>;

MemReader ReaderOver(const Bytes& b) { return MemReader(b.data(), b.size()); }

// Takes 6 bytes in the data, 2 for a and 4 for b, whatever padding the compiler puts between the
// members. The order in Fields() is the order of decoding.
struct Pair {
  uint16_t a = 0;
  uint32_t b = 0;
  static constexpr auto Fields() { return std::make_tuple(&Pair::a, &Pair::b); }
};

TEST(UnmarshalTest, RecordFieldsInOrderAndEndOfDataForms) {
  struct Case {
    const char* name;
    Bytes data;
    errors::Error expected;
    uint16_t a;
    uint32_t b;
    int64_t pos;
  };
  // The preset values 55 and 77 show which fields were never written. With 5 bytes, a takes two
  // and b finds three of its four, so b stays 77 although the position moves on to 5; with 2
  // bytes, b finds nothing and gets the plain end-of-data error.
  const Case cases[] = {
      {"complete", {0x01, 0x00, 0x02, 0x00, 0x00, 0x00}, {}, 1, 2, 6},
      {"second field cut short", {0x01, 0x00, 0x02, 0x00, 0x00}, errors::UnexpectedEOFError(), 1, 77, 5},
      {"second field missing", {0x01, 0x00}, errors::EOFError(), 1, 77, 2},
      {"nothing", {}, errors::EOFError(), 55, 77, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemReader r = ReaderOver(c.data);
    Pair p{55, 77};
    const errors::Error err = Unmarshal(r, p);
    // The default Error in the "complete" case stands for success, so one check serves all rows.
    EXPECT_TRUE(err.Is(c.expected)) << err.message();
    EXPECT_EQ(p.a, c.a);
    EXPECT_EQ(p.b, c.b);
    EXPECT_EQ(r.Pos(), c.pos);
  }
}

TEST(UnmarshalTest, ScalarsInBothByteOrders) {
  const Bytes data = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  // The type of the argument picks the width, its value is unused. Each call makes a new reader,
  // so each decode starts at the first byte.
  auto decode = [&](auto target, encoding::Endianness order) {
    MemReader r = ReaderOver(data);
    EXPECT_FALSE(Unmarshal(r, target, order));
    EXPECT_EQ(r.Pos(), static_cast<int64_t>(sizeof(target)));
    return target;
  };
  EXPECT_EQ(decode(uint16_t{}, BigEndian), 0x0001);
  EXPECT_EQ(decode(uint16_t{}, LittleEndian), 0x0100);
  EXPECT_EQ(decode(uint32_t{}, BigEndian), 0x00010203u);
  EXPECT_EQ(decode(uint32_t{}, LittleEndian), 0x03020100u);
  EXPECT_EQ(decode(uint64_t{}, BigEndian), 0x0001020304050607ull);
  EXPECT_EQ(decode(uint64_t{}, LittleEndian), 0x0706050403020100ull);
  EXPECT_EQ(decode(int8_t{}, BigEndian), 0);

  // Big-endian FF FE is 0xFFFE, which is -2 as a signed 16-bit value.
  const Bytes negative = {0xFF, 0xFE};
  MemReader r = ReaderOver(negative);
  int16_t s = 0;
  EXPECT_FALSE(Unmarshal(r, s, BigEndian));
  EXPECT_EQ(s, -2);

  // IEEE 754 bit patterns: 1.5f is 3F C0 00 00, -2.0 is C0 00 00 00 00 00 00 00.
  const Bytes floats = {0x00, 0x00, 0xC0, 0x3F, 0xC0, 0, 0, 0, 0, 0, 0, 0};
  // One reader serves both calls: the byte order belongs to the call, not to the reader, so it can
  // change between values.
  MemReader fr = ReaderOver(floats);
  float f = 0;
  double d = 0;
  EXPECT_FALSE(Unmarshal(fr, f, LittleEndian));
  EXPECT_FALSE(Unmarshal(fr, d, BigEndian));
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -2.0);
}

TEST(UnmarshalTest, BoolIsAnyNonZeroByte) {
  const Bytes data = {0x00, 0x01, 0x02, 0xFF};
  MemReader r = ReaderOver(data);
  // The first flag starts as true, so the test also shows that a zero byte writes false.
  std::array<bool, 4> flags{true, false, false, false};
  EXPECT_FALSE(Unmarshal(r, flags));
  EXPECT_EQ(flags, (std::array<bool, 4>{false, true, true, true}));
}

enum class Kind : uint8_t { kNone = 0, kText = 0x81 };

// 11 bytes in the data: 8 for magic, 2 for size and 1 for kind, which is decoded through its
// one-byte underlying type.
struct Tagged {
  std::array<uint8_t, 8> magic{};
  uint16_t size = 0;
  Kind kind = Kind::kNone;
  static constexpr auto Fields() { return std::make_tuple(&Tagged::magic, &Tagged::size, &Tagged::kind); }
};

TEST(UnmarshalTest, ByteArrayKeepsStoredOrderInBothByteOrders) {
  const Bytes data = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0, 0x12, 0x34, 0x81};
  const std::array<uint8_t, 8> magic = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
  // The bytes 12 34 become 0x3412 or 0x1234 depending on the order, while the single-byte elements
  // of magic have nothing to swap.
  for (const auto& [order, size] : {std::pair{LittleEndian, uint16_t{0x3412}}, std::pair{BigEndian, uint16_t{0x1234}}}) {
    SCOPED_TRACE(std::string(order.Name()));
    MemReader r = ReaderOver(data);
    Tagged t;
    EXPECT_FALSE(Unmarshal(r, t, order));
    EXPECT_EQ(t.magic, magic);
    EXPECT_EQ(t.size, size);
    EXPECT_EQ(t.kind, Kind::kText);
    EXPECT_EQ(r.Pos(), 11);
  }
}

// 5 bytes in the data: the tag, then two 16-bit values. A plain C array is decoded like a
// std::array, with no length in front.
struct Inner {
  uint8_t tag = 0;
  int16_t values[2] = {0, 0};
  static constexpr auto Fields() { return std::make_tuple(&Inner::tag, &Inner::values); }
};

// Mixes the element kinds: only the vector has a length prefix in the data; the nested record and
// the fixed array follow directly.
struct Outer {
  uint32_t id = 0;
  Inner first;
  std::vector<Inner> more;
  std::array<uint16_t, 2> trailer{};
  static constexpr auto Fields() {
    return std::make_tuple(&Outer::id, &Outer::first, &Outer::more, &Outer::trailer);
  }
};

TEST(UnmarshalTest, NestedRecordsArraysAndGrowableArrays) {
  const Bytes data = {
      0x07, 0, 0, 0,                          // id
      0xA1, 0x01, 0x00, 0xFF, 0xFF,           // first: tag, values {1, -1}
      0x02, 0, 0, 0, 0, 0, 0, 0,              // more: length 2
      0xB1, 0x02, 0x00, 0x03, 0x00,           //   more[0]
      0xB2, 0x04, 0x00, 0x05, 0x00,           //   more[1]
      0x09, 0x00, 0x0A, 0x00,                 // trailer
      0xEE,                                   // not part of the record
  };
  MemReader r = ReaderOver(data);
  Outer o;
  // Starts longer than the stored length of 2, so the decoder has to shrink the vector and not
  // just fill it.
  o.more.resize(5);
  // No byte order is passed, so this relies on the little-endian default: 07 00 00 00 gives 7.
  ASSERT_FALSE(Unmarshal(r, o));
  EXPECT_EQ(o.id, 7u);
  EXPECT_EQ(o.first.tag, 0xA1);
  EXPECT_EQ(o.first.values[0], 1);
  EXPECT_EQ(o.first.values[1], -1);
  ASSERT_EQ(o.more.size(), 2u) << "the length prefix replaces the old length";
  EXPECT_EQ(o.more[0].tag, 0xB1);
  EXPECT_EQ(o.more[1].values[1], 5);
  EXPECT_EQ(o.trailer, (std::array<uint16_t, 2>{9, 10}));
  EXPECT_EQ(r.Pos(), static_cast<int64_t>(data.size()) - 1) << "the decoder never reads ahead";
}

// Copies the number in the machine's own byte order, which equals the decoder's default on a
// little-endian host.
Bytes LengthPrefix(int64_t n) {
  Bytes b(8);
  std::memcpy(b.data(), &n, 8);
  return b;
}

TEST(UnmarshalTest, GrowableArrayLengths) {
  struct Case {
    const char* name;
    int64_t length;
    size_t elementBytes;
    bool ok;
  };
  // Four data bytes hold two 16-bit elements, so a length of 3 would need 6 and is refused. The
  // largest length must be refused without trusting a byte count, since multiplying it by the
  // element size overflows 64 bits.
  const Case cases[] = {
      {"two", 2, 4, true},
      {"empty", 0, 0, true},
      {"negative", -1, 4, false},
      {"more than the data", 3, 4, false},
      {"absurd", std::numeric_limits<int64_t>::max(), 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = LengthPrefix(c.length);
    for (size_t i = 0; i < c.elementBytes; ++i) data.push_back(static_cast<uint8_t>(i + 1));
    MemReader r = ReaderOver(data);
    // Five elements differ from each accepted length, so a replaced vector can't be mistaken for
    // one left alone.
    std::vector<uint16_t> v = {9, 9, 9, 9, 9};
    const errors::Error err = Unmarshal(r, v);
    if (c.ok) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(v.size(), static_cast<size_t>(c.length));
      if (c.length == 2) {
        EXPECT_EQ(v, (std::vector<uint16_t>{0x0201, 0x0403}));
      }
      EXPECT_EQ(r.Pos(), static_cast<int64_t>(data.size()));
    } else {
      EXPECT_TRUE(err.Is(encoding::ErrInvalidSliceLength())) << err.message();
      EXPECT_EQ(v, (std::vector<uint16_t>{9, 9, 9, 9, 9})) << "a rejected array is left alone";
    }
  }
}

TEST(UnmarshalTest, FirstErrorStopsAndEarlierValuesStay) {
  struct Three {
    uint8_t a = 0;
    uint32_t b = 0;
    uint16_t c = 0;
    static constexpr auto Fields() { return std::make_tuple(&Three::a, &Three::b, &Three::c); }
  };
  // a takes 05; b needs four bytes and finds two, which is the partial-data error. b keeps 2, and
  // c is not attempted.
  const Bytes shortData = {0x05, 0x01, 0x02};
  MemReader sr = ReaderOver(shortData);
  Three t{1, 2, 3};
  EXPECT_TRUE(Unmarshal(sr, t).Is(errors::UnexpectedEOFError()));
  EXPECT_EQ(t.a, 5);
  EXPECT_EQ(t.b, 2u);
  EXPECT_EQ(t.c, 3);

  // An array of arrays whose second element claims more than is left: the
  // outer array already has its new length and keeps its first element.
  Bytes nested = LengthPrefix(2);
  // After the outer length 2 come a run of length 1 holding AB and a run that claims 5 bytes with
  // none left. The second run is rejected before it is resized, so it stays empty.
  for (const Bytes& part : {LengthPrefix(1), Bytes{0xAB}, LengthPrefix(5)}) {
    nested.insert(nested.end(), part.begin(), part.end());
  }
  MemReader nr = ReaderOver(nested);
  std::vector<std::vector<uint8_t>> runs;
  EXPECT_TRUE(Unmarshal(nr, runs).Is(encoding::ErrInvalidSliceLength()));
  EXPECT_EQ(runs, (std::vector<std::vector<uint8_t>>{{0xAB}, {}}));
}

TEST(UnmarshalTest, InitSliceReadsExactlyItsLength) {
  const Bytes data = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04};
  struct Case {
    const char* name;
    size_t available;
    errors::Error expected;
    std::vector<uint16_t> result;
    int64_t pos;
  };
  // Of three elements, 4 bytes fill two and leave nothing for the third: end of data. 5 bytes
  // leave half an element: partial data, with that byte consumed. In both cases the third element
  // keeps 0xEEEE.
  const Case cases[] = {
      {"complete", 7, {}, {1, 2, 3}, 6},
      {"ends on an element boundary", 4, errors::EOFError(), {1, 2, 0xEEEE}, 4},
      {"ends inside an element", 5, errors::UnexpectedEOFError(), {1, 2, 0xEEEE}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemReader r(data.data(), c.available);
    std::vector<uint16_t> v(3, 0xEEEE);
    EXPECT_TRUE(UnmarshaInitSlice(r, v).Is(c.expected));
    EXPECT_EQ(v, c.result);
    EXPECT_EQ(r.Pos(), c.pos);
  }

  MemReader big = ReaderOver(data);
  // The size set here is the element count; the first data bytes are already element values, not a
  // length.
  std::vector<uint16_t> v(2);
  EXPECT_FALSE(UnmarshaInitSlice(big, v, BigEndian));
  EXPECT_EQ(v, (std::vector<uint16_t>{0x0100, 0x0200}));
}

TEST(UnmarshalTest, InitSliceOfEmptyArrayConsumesNothing) {
  const Bytes data = {0x01, 0x00};
  MemReader r = ReaderOver(data);
  // With no prefix to read, an empty vector gives no count, and the decoder reports that as an
  // error instead of succeeding with nothing read.
  std::vector<uint16_t> v;
  const errors::Error err = UnmarshaInitSlice(r, v);
  EXPECT_TRUE(err.Is(encoding::ErrNotInitializedSlice()));
  EXPECT_EQ(err.message(), "Not initialized slice");
  EXPECT_EQ(r.Pos(), 0);
}

TEST(UnmarshalTest, NullTargetsAreRejected) {
  const Bytes data = {0x01, 0x00};
  MemReader r = ReaderOver(data);
  Pair* pair = nullptr;
  std::vector<uint16_t>* slice = nullptr;
  const errors::Error err = Unmarshal(r, pair);
  EXPECT_TRUE(err.Is(encoding::ErrInvalidNilPointer()));
  EXPECT_EQ(err.message(), "Nil pointer is invalid");
  EXPECT_TRUE(UnmarshaInitSlice(r, slice).Is(encoding::ErrInvalidNilPointer()));
  // Both null targets were refused before a byte was read, so the decode below still starts at
  // offset 0 and gets 1.
  EXPECT_EQ(r.Pos(), 0);

  uint16_t value = 0;
  EXPECT_FALSE(Unmarshal(r, &value));
  EXPECT_EQ(value, 1);
}

TEST(EndiannessTest, PutThenGetRoundTrips) {
  for (const auto order : {LittleEndian, BigEndian}) {
    uint8_t b[8];
    order.PutUint16(b, 0xA1B2);
    EXPECT_EQ(order.Uint16(b), 0xA1B2);
    order.PutUint32(b, 0xA1B2C3D4);
    EXPECT_EQ(order.Uint32(b), 0xA1B2C3D4u);
    // Looks at the stored layout itself, since a round trip alone would also pass if both orders
    // wrote the same bytes. It has to run before the 64-bit write reuses the buffer.
    EXPECT_EQ(b[0], order.IsBig() ? 0xA1 : 0xD4);
    order.PutUint64(b, 0x0102030405060708ull);
    EXPECT_EQ(order.Uint64(b), 0x0102030405060708ull);
  }
  EXPECT_EQ(LittleEndian.Name(), "LittleEndian");
  EXPECT_EQ(BigEndian.Name(), "BigEndian");
}

}  // namespace
