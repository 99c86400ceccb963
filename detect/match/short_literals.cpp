/*
 * Finds literals by their first byte. The constructor sorts them by it and builds start_, ranges
 * into the sorted list, and, where the processor allows, firsts_, the bytes to look for 32 places
 * at a time. EachFound picks the wide or the plain loop for a text; both pass candidate places to
 * TryAt, which compares and reports. A true from the callback ends the search.
 */
#include "detect/match/short_literals.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "detect/match/case_fold.h"
#include "evtx/core/cpu_features.h"

namespace detect {

ShortLiterals::ShortLiterals(std::vector<Literal> literals) : literals_(std::move(literals)) {
  // (More than a table's count would fit no prefilter: its short texts are
  // a rule set's few numbers and words.)
  if (literals_.size() > UINT16_MAX) literals_.resize(UINT16_MAX);
  // Compared unsigned, so that the order agrees with the index into start_; stable, so literals
  // sharing a first byte keep the order given.
  std::stable_sort(literals_.begin(), literals_.end(), [](const Literal& a, const Literal& b) {
    return static_cast<unsigned char>(a.text[0]) < static_cast<unsigned char>(b.text[0]);
  });
  // Counts go one slot above their byte, so the running sum leaves where each range starts: with
  // just two literals on '1' and one on '3', start_['1'] is 0, start_['3'] is 2 and start_['4'] is
  // 3.
  for (const Literal& l : literals_) ++start_[static_cast<unsigned char>(l.text[0]) + 1];
  for (size_t b = 1; b < start_.size(); ++b) start_[b] = static_cast<uint16_t>(start_[b] + start_[b - 1]);
  if (CanReadWide()) {
    // A backslash becomes '|' here, so a '|' in the text is a false candidate; TryAt looks up the
    // real byte and drops it.
    for (const Literal& l : literals_) firsts_.push_back(static_cast<uint8_t>(l.text[0] | 0x20));
    std::sort(firsts_.begin(), firsts_.end());
    firsts_.erase(std::unique(firsts_.begin(), firsts_.end()), firsts_.end());
    if (firsts_.size() > kMostWideFirsts) firsts_.clear();
  }
}

bool ShortLiterals::TryAt(std::string_view text, size_t at, bool (*found)(void* ctx, uint32_t value),
                          void* ctx) const {
  const auto c = static_cast<unsigned char>(FoldChar(text[at]));
  for (uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
    const Literal& l = literals_[k];
    if (l.text.size() <= text.size() - at && EqualFolded(text.substr(at, l.text.size()), l.text) &&
        found(ctx, l.value)) {
      return true;
    }
  }
  return false;
}

bool ShortLiterals::EachFoundFrom(std::string_view text, size_t from, bool (*found)(void* ctx, uint32_t value),
                                  void* ctx) const {
  for (size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(FoldChar(text[i]));
    if (start_[c] != start_[c + 1] && TryAt(text, i, found, ctx)) return true;
  }
  return false;
}

#if defined(__x86_64__)
// Needs firsts_ non-empty, as firsts[0] is read unconditionally; EachFound sees to it.
__attribute__((target("avx2"))) bool ShortLiterals::EachFoundWide(std::string_view text,
                                                                  bool (*found)(void* ctx, uint32_t value),
                                                                  void* ctx) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const __m256i caseBits = _mm256_set1_epi8(0x20);
  __m256i firsts[kMostWideFirsts];
  const size_t count = firsts_.size();
  for (size_t k = 0; k < count; ++k) firsts[k] = _mm256_set1_epi8(static_cast<char>(firsts_[k]));
  size_t i = 0;
  for (; i + 32 <= text.size(); i += 32) {
    const __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i)), caseBits);
    __m256i any = _mm256_cmpeq_epi8(v, firsts[0]);
    for (size_t k = 1; k < count; ++k) any = _mm256_or_si256(any, _mm256_cmpeq_epi8(v, firsts[k]));
    // Lowest bit first, so places come in text order: 0b10100 tries i + 2, then i + 4.
    for (auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(any)); bits != 0; bits &= bits - 1) {
      if (TryAt(text, i + static_cast<size_t>(__builtin_ctz(bits)), found, ctx)) return true;
    }
  }
  // Of 70 bytes, the blocks cover places 0 to 63 and this the last six. A literal starting at 63
  // needs no overlap, as TryAt compares against the whole text.
  return EachFoundFrom(text, i, found, ctx);
}

bool ShortLiterals::CanReadWide() { return evtx::HaveAVX2(); }
#else
bool ShortLiterals::EachFoundWide(std::string_view text, bool (*found)(void* ctx, uint32_t value),
                                  void* ctx) const {
  return EachFoundFrom(text, 0, found, ctx);
}

bool ShortLiterals::CanReadWide() { return false; }
#endif

bool ShortLiterals::EachFound(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const {
  if (!firsts_.empty() && text.size() >= 64) return EachFoundWide(text, found, ctx);
  return EachFoundFrom(text, 0, found, ctx);
}

}  // namespace detect
