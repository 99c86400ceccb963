#include "evtx/format/chunk_signature.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "evtx/core/cpu_features.h"

namespace evtx {

namespace {

#if defined(__x86_64__) || defined(__SSE2__)
// The first of the candidate positions (bits of `candidates`, counted from
// `base`) where the whole signature stands, or `none`.
inline size_t ConfirmCandidate(const uint8_t* p, size_t base, uint64_t candidates, size_t none) {
  for (; candidates != 0; candidates &= candidates - 1) {
    const size_t at = base + static_cast<size_t>(__builtin_ctzll(candidates));
    if (std::memcmp(p + at, kChunkSignature.data(), kChunkSignature.size()) == 0) return at;
  }
  return none;
}
#endif

#if defined(__x86_64__)
// The same filter as below over 64 positions at a time, where the
// processor has AVX2; the caller goes on from the position returned.
__attribute__((target("avx2"))) size_t FindWide(const uint8_t* p, size_t n, size_t* from) {
  const __m256i first = _mm256_set1_epi8(kChunkSignature[0]);
  const __m256i seventh = _mm256_set1_epi8(kChunkSignature[6]);
  size_t i = 0;
  for (; i + 64 + kChunkSignature.size() - 1 <= n; i += 64) {
    const auto* q = reinterpret_cast<const __m256i*>(p + i);
    const auto* r = reinterpret_cast<const __m256i*>(p + i + 6);
    const __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(q), first),
                                        _mm256_cmpeq_epi8(_mm256_loadu_si256(r), seventh));
    const __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(q + 1), first),
                                        _mm256_cmpeq_epi8(_mm256_loadu_si256(r + 1), seventh));
    const uint64_t candidates = static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
                                (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32);
    if (const size_t at = ConfirmCandidate(p, i, candidates, n); at < n) return at;
  }
  *from = i;
  return n;
}

// The same filter over 128 positions a turn where the processor has
// AVX-512: its comparisons give the candidates' bits at once, for a third
// of the instructions of the AVX2 loop; a dirty file's recount scans the
// whole file with it.
__attribute__((target("avx512bw"))) size_t FindWidest(const uint8_t* p, size_t n, size_t* from) {
  const __m512i first = _mm512_set1_epi8(kChunkSignature[0]);
  const __m512i seventh = _mm512_set1_epi8(kChunkSignature[6]);
  size_t i = 0;
  for (; i + 128 + kChunkSignature.size() - 1 <= n; i += 128) {
    const uint64_t lo = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i), first) &
                        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + 6), seventh);
    const uint64_t hi = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + 64), first) &
                        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + 70), seventh);
    if ((lo | hi) == 0) continue;
    if (const size_t at = ConfirmCandidate(p, i, lo, n); at < n) return at;
    if (const size_t at = ConfirmCandidate(p, i + 64, hi, n); at < n) return at;
  }
  *from = i;
  return n;
}

#endif

}  // namespace

size_t FindChunkSignature(const uint8_t* p, size_t n) {
  size_t i = 0;
#if defined(__x86_64__)
  if (HaveAVX512BW()) {
    const size_t at = FindWidest(p, n, &i);
    if (at < n) return at;
  }
  if (HaveAVX2()) {
    // From where the widest loop stopped.
    size_t more = 0;
    const size_t at = FindWide(p + i, n - i, &more);
    if (at < n - i) return i + at;
    i += more;
  }
#endif
#if defined(__SSE2__)
  // Sixteen positions at a time are kept as candidates only when they hold
  // the signature's first byte and its seventh ('k'); random data and zero
  // fill almost never do, so the whole comparison is rare. This runs about
  // twice as fast as memmem and keeps the scan close to the read rate.
  const __m128i first = _mm_set1_epi8(kChunkSignature[0]);
  const __m128i seventh = _mm_set1_epi8(kChunkSignature[6]);
  for (; i + 32 + kChunkSignature.size() - 1 <= n; i += 32) {
    const auto* q = reinterpret_cast<const __m128i*>(p + i);
    const auto* r = reinterpret_cast<const __m128i*>(p + i + 6);
    const __m128i lo = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q), first),
                                     _mm_cmpeq_epi8(_mm_loadu_si128(r), seventh));
    const __m128i hi = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q + 1), first),
                                     _mm_cmpeq_epi8(_mm_loadu_si128(r + 1), seventh));
    const uint32_t candidates = static_cast<uint32_t>(_mm_movemask_epi8(lo)) |
                                (static_cast<uint32_t>(_mm_movemask_epi8(hi)) << 16);
    if (const size_t at = ConfirmCandidate(p, i, candidates, n); at < n) return at;
  }
#endif
  const void* hit = ::memmem(p + i, n - i, kChunkSignature.data(), kChunkSignature.size());
  return hit == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
}

}  // namespace evtx
