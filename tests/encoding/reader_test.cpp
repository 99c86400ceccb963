/*
 * Checks how a reader over a byte buffer moves its position and reports running out of data. Two
 * errors are told apart: one for a value cut short, one for no data at all. Each step builds on
 * the position left by the step before, so the order of calls within a test matters.
 */
#include "encoding/reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using encoding::MemReader;

TEST(MemReaderTest, ShortReadsTellNothingFromSomething) {
  const std::vector<uint8_t> data = {0x01, 0x02, 0x03};

  MemReader whole(data.data(), data.size());
  uint16_t v16 = 0;
  EXPECT_FALSE(whole.Read(v16));
  EXPECT_EQ(v16, 0x0201);
  EXPECT_EQ(whole.Pos(), 2);

  // One byte left of a 2-byte value: partial-data error, byte consumed, value kept.
  v16 = 0xBEEF;
  EXPECT_TRUE(whole.Read(v16).Is(errors::UnexpectedEOFError()));
  EXPECT_EQ(v16, 0xBEEF);
  EXPECT_EQ(whole.Pos(), 3);
  // Nothing left: end-of-data error.
  EXPECT_TRUE(whole.Read(v16).Is(errors::EOFError()));

  // Starting at offset 1 leaves two bytes for a request of four: both are delivered, and out[2]
  // keeps its 9.
  MemReader bytes(data.data(), data.size(), 1);
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_TRUE(bytes.ReadBytes(out, 4).Is(errors::UnexpectedEOFError()));
  EXPECT_EQ(out[0], 0x02);
  EXPECT_EQ(out[1], 0x03);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(bytes.Remaining(), 0);
  EXPECT_TRUE(bytes.ReadBytes(out, 1).Is(errors::EOFError()));
  EXPECT_FALSE(bytes.ReadBytes(out, 0)) << "an empty read never fails";
}

TEST(MemReaderTest, SeekAndPeek) {
  const std::vector<uint8_t> data = {0xAA, 0xBB, 0xCC};
  MemReader r(data.data(), data.size());

  EXPECT_FALSE(r.Seek(2));
  ASSERT_NE(r.Peek(1), nullptr);
  EXPECT_EQ(*r.Peek(1), 0xCC);
  EXPECT_EQ(r.Peek(2), nullptr);
  EXPECT_EQ(r.Pos(), 2) << "peeking consumes nothing";

  EXPECT_FALSE(r.SeekRel(-1));
  EXPECT_EQ(r.Pos(), 1);
  // 1 - 2 would be -1; the failed seek leaves the position at 1.
  EXPECT_TRUE(r.SeekRel(-2).Is(encoding::ErrNegativePosition()));
  EXPECT_EQ(r.Pos(), 1);

  // Past the end is a valid position; reads there find no data.
  EXPECT_FALSE(r.Seek(10));
  EXPECT_EQ(r.Remaining(), 0);
  uint8_t b = 0;
  EXPECT_TRUE(r.Read(b).Is(errors::EOFError()));
}

}  // namespace
