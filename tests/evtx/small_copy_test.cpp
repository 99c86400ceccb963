// Small copies: every length as the C library's copy gives it, and not a
// byte beyond.
#include "evtx/core/small_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace evtx {
namespace {

TEST(SmallCopyTest, EveryLengthCopiesExactlyItsBytes) {
  std::vector<unsigned char> src(700);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
  for (size_t n = 0; n <= 600; ++n) {
    std::vector<unsigned char> got(src.size() + 2, 0xEE), want = got;
    CopySmall(got.data() + 1, src.data(), n);
    std::memcpy(want.data() + 1, src.data(), n);
    ASSERT_EQ(got, want) << n;
  }
}

}  // namespace
}  // namespace evtx
