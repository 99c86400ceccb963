// The signature search has wide and narrow paths that hand over to each
// other at block edges; every position near those edges, with decoys that
// pass the first filter but are not the signature, must give what a plain
// search gives.
#include "evtx/format/chunk_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

size_t PlainSearch(const std::vector<uint8_t>& bytes) {
  const auto it = std::search(bytes.begin(), bytes.end(), evtx::kChunkSignature.begin(),
                              evtx::kChunkSignature.end());
  return static_cast<size_t>(it - bytes.begin());
}

void Put(std::vector<uint8_t>& bytes, size_t at, std::string_view text) {
  std::memcpy(bytes.data() + at, text.data(), text.size());
}

TEST(ChunkSignatureTest, FoundAtEveryPositionAroundBlockEdges) {
  for (size_t n : {7u, 8u, 40u, 71u, 72u, 135u, 136u, 200u, 263u, 264u, 300u}) {
    for (size_t at = 0; at + evtx::kChunkSignature.size() <= n; ++at) {
      std::vector<uint8_t> bytes(n, 0);
      Put(bytes, at, evtx::kChunkSignature);
      EXPECT_EQ(evtx::FindChunkSignature(bytes.data(), n), at) << "n=" << n << " at=" << at;
    }
  }
}

TEST(ChunkSignatureTest, DecoysAndCutSignaturesAreNotFound) {
  // 'E' and 'k' six apart pass the first filter; "ElfChnk" without its NUL,
  // or cut by the end of the data, is not a signature.
  for (size_t n : {64u, 71u, 100u, 199u, 263u, 300u}) {
    std::vector<uint8_t> bytes(n, 'E');
    for (size_t i = 6; i < n; i += 7) bytes[i] = 'k';
    if (n >= 20) Put(bytes, 10, "ElfChnkX");
    Put(bytes, n - 7, "ElfChnk");
    EXPECT_EQ(evtx::FindChunkSignature(bytes.data(), n), n) << "n=" << n;
    EXPECT_EQ(PlainSearch(bytes), n);
    // The first of two real signatures is the one reported.
    if (n >= 40) {
      Put(bytes, n - 20, evtx::kChunkSignature);
      Put(bytes, 33, evtx::kChunkSignature);
      EXPECT_EQ(evtx::FindChunkSignature(bytes.data(), n), 33u) << "n=" << n;
    }
  }
}

TEST(ChunkSignatureTest, EmptyInput) {
  const uint8_t byte = 'E';
  EXPECT_EQ(evtx::FindChunkSignature(&byte, 0), 0u);
}

}  // namespace
