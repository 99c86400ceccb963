#include "detect/match/skip_search.h"

#include <string.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "detect/match/case_fold.h"
#include "evtx/core/cpu_features.h"

namespace detect {

namespace {

// From this mean step on (over the blocks' hashes), skipping beats looking
// at every place: a step costs a chain of a few lookups, a place in the
// scan about two cycles (measured on the rule set's texts).
constexpr unsigned kLeastMeanStep = 5;
// Up to this many distinct first three bytes, the Wide way's eight groups
// hold few enough of them that a place seldom passes its filter.
constexpr size_t kMostWideHeads = 48;
// The least text read 32 places at once.
constexpr size_t kLeastWideText = 64;

// How often four bytes stand in the literals, roughly: counted by their
// FilterHash (four bytes that hash alike count together), in a table small
// enough to stay in the cache while thousands of literals are counted.
class GramCounts {
 public:
  explicit GramCounts(unsigned bits) : counts_(size_t{1} << bits, 0), shift_(32 - bits) {}
  void Add(uint32_t gram) {
    uint16_t& n = counts_[(gram * 0x9E3779B1u) >> shift_];
    if (n < UINT16_MAX) ++n;
  }
  uint16_t Of(uint32_t gram) const { return counts_[(gram * 0x9E3779B1u) >> shift_]; }

 private:
  std::vector<uint16_t> counts_;
  unsigned shift_;
};

}  // namespace

uint32_t SkipSearch::Head(const unsigned char* p) {
  uint32_t head;
  memcpy(&head, p, sizeof head);
  return head | 0x20202020u;
}

SkipSearch::SkipSearch(std::vector<Literal> literals, bool mayReadWide) {
  if (literals.empty()) return;
  shortest_ = SIZE_MAX;
  for (const Literal& l : literals) shortest_ = std::min(shortest_, l.text.size());

  // The steps of the skipping search over the literals' first m bytes.
  // With two-byte blocks, the farthest step is m - 1.
  const size_t m = shortest_;
  const uint8_t longest = static_cast<uint8_t>(std::min<size_t>(m - 1, 255));
  shift_.assign(size_t{1} << kShiftBits, longest);
  for (const Literal& l : literals) {
    const auto* p = reinterpret_cast<const unsigned char*>(l.text.data());
    // The block that ends at j, of the literal's first m bytes, is m - 1 - j
    // from the end of those bytes.
    for (size_t j = 1; j < m; ++j) {
      uint8_t& s = shift_[ShiftHash(Block(p[j - 1], p[j]))];
      s = std::min<uint8_t>(s, static_cast<uint8_t>(std::min<size_t>(m - 1 - j, 255)));
    }
  }
  size_t total = 0;
  for (uint8_t s : shift_) total += s;
  skips_ = total >= kLeastMeanStep * shift_.size();
  way_ = skips_ ? Way::Skip : Way::Scan;
  if (mayReadWide && CanReadWide()) {
    // The distinct first three bytes (as compared: with the case bits set).
    std::vector<uint32_t> heads;
    for (const Literal& l : literals) heads.push_back(Head(reinterpret_cast<const unsigned char*>(l.text.data())) & 0xFFFFFFu);
    std::sort(heads.begin(), heads.end());
    heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
    if (heads.size() <= kMostWideHeads) {
      way_ = Way::Wide;
      // Neighbours in byte order share a group: their bytes' halves differ
      // least, so the group's filter lets fewer other bytes through.
      halves_ = std::make_unique<Halves>();
      memset(halves_.get(), 0, sizeof(Halves));
      for (size_t k = 0; k < heads.size(); ++k) {
        const auto group = static_cast<uint8_t>(1u << (k * 8 / heads.size()));
        for (int j = 0; j < 3; ++j) {
          const auto c = static_cast<uint8_t>(heads[k] >> (8 * j));
          halves_->low[j][c & 15] |= group;
          halves_->low[j][16 + (c & 15)] |= group;
          halves_->high[j][c >> 4] |= group;
          halves_->high[j][16 + (c >> 4)] |= group;
        }
      }
    }
  }
  if (!skips_) {
    shift_.clear();
    shift_.shrink_to_fit();
  }

  // Each literal filed by four of its bytes: the first where the search
  // skips or reads wide (it finds where literals start), else those the
  // fewest literals hold, which the texts hold least often too, as far as
  // can be told.
  std::vector<uint32_t> offsets(literals.size(), 0);
  if (way_ == Way::Scan) {
    GramCounts counts(kFilterBits);
    for (const Literal& l : literals) {
      const auto* p = reinterpret_cast<const unsigned char*>(l.text.data());
      for (size_t o = 0; o + kMinLength <= l.text.size(); ++o) counts.Add(Head(p + o));
    }
    for (size_t i = 0; i < literals.size(); ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(literals[i].text.data());
      uint32_t fewest = UINT32_MAX;
      for (size_t o = 0; o + kMinLength <= literals[i].text.size(); ++o) {
        const uint32_t n = counts.Of(Head(p + o));
        if (n < fewest) {
          fewest = n;
          offsets[i] = static_cast<uint32_t>(o);
        }
      }
    }
  }
  // Grouped by those bytes, in the order given within a group: sorted as
  // keys and places, the literals moved once.
  std::vector<std::pair<uint32_t, uint32_t>> order(literals.size());
  for (size_t i = 0; i < literals.size(); ++i) {
    order[i] = {Head(reinterpret_cast<const unsigned char*>(literals[i].text.data()) + offsets[i]),
                static_cast<uint32_t>(i)};
  }
  std::sort(order.begin(), order.end());
  literals_.reserve(literals.size());
  for (const auto& [key, i] : order) literals_.push_back({std::move(literals[i]), offsets[i]});
  const auto keyOf = [&](size_t k) { return order[k].first; };

  // The groups of literals by those bytes, in a table at most half full.
  filter_.assign((size_t{1} << kFilterBits) / 64, 0);
  size_t distinct = 0;
  for (size_t i = 0; i < literals_.size(); ++i) distinct += i == 0 || keyOf(i) != keyOf(i - 1);
  size_t slots = 16;
  while (slots < 2 * distinct) slots *= 2;
  groups_.assign(slots, Group{});
  groupMask_ = static_cast<uint32_t>(slots - 1);
  for (size_t i = 0; i < literals_.size();) {
    const uint32_t head = keyOf(i);
    size_t j = i + 1;
    while (j < literals_.size() && keyOf(j) == head) ++j;
    const uint32_t h = FilterHash(head);
    filter_[h / 64] |= uint64_t{1} << (h % 64);
    uint32_t slot = h & groupMask_;
    while (groups_[slot].end != 0) slot = (slot + 1) & groupMask_;
    groups_[slot] = {head, static_cast<uint32_t>(i), static_cast<uint32_t>(j)};
    i = j;
  }
}

bool SkipSearch::TryAt(std::string_view text, size_t at, bool (*found)(void*, uint32_t), void* ctx) const {
  const uint32_t head = Head(reinterpret_cast<const unsigned char*>(text.data()) + at);
  for (uint32_t slot = FilterHash(head) & groupMask_; groups_[slot].end != 0; slot = (slot + 1) & groupMask_) {
    const Group& g = groups_[slot];
    if (g.head != head) continue;
    for (uint32_t k = g.begin; k < g.end; ++k) {
      const Filed& f = literals_[k];
      const std::string& lit = f.literal.text;
      if (f.offset > at || lit.size() > text.size() - (at - f.offset)) continue;
      if (EqualFolded(text.substr(at - f.offset, lit.size()), lit) && found(ctx, f.literal.value)) return true;
    }
    return false;
  }
  return false;
}

bool SkipSearch::Skip(std::string_view text, size_t from, bool (*found)(void*, uint32_t), void* ctx) const {
  const size_t m = shortest_;
  const size_t n = text.size();
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  // `end` is where the first m bytes of a literal would end.
  for (size_t end = from + m - 1; end < n;) {
    const uint8_t step = shift_[ShiftHash(Block(t[end - 1], t[end]))];
    if (step > 0) {
      end += step;
      continue;
    }
    const size_t begin = end + 1 - m;
    const uint32_t h = FilterHash(Head(t + begin));
    if ((filter_[h / 64] >> (h % 64) & 1) != 0 && TryAt(text, begin, found, ctx)) return true;
    ++end;
  }
  return false;
}

bool SkipSearch::Rest(std::string_view text, size_t from, bool (*found)(void*, uint32_t), void* ctx) const {
  return skips_ ? Skip(text, from, found, ctx) : Scan(text, from, found, ctx);
}

bool SkipSearch::Scan(std::string_view text, size_t from, bool (*found)(void*, uint32_t), void* ctx) const {
  const size_t n = text.size();
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const uint64_t* filter = filter_.data();
  for (size_t i = from; i + kMinLength <= n; ++i) {
    const uint32_t h = FilterHash(Head(t + i));
    if ((filter[h / 64] >> (h % 64) & 1) != 0 && TryAt(text, i, found, ctx)) return true;
  }
  return false;
}

#if defined(__x86_64__)
namespace {

// The places of the 32 from `t` whose first three bytes one group may have,
// as bits.
__attribute__((target("avx2"))) inline uint32_t WideCandidates(const unsigned char* t, const __m256i (&low)[3],
                                                                const __m256i (&high)[3]) {
  const __m256i caseBits = _mm256_set1_epi8(0x20), halfMask = _mm256_set1_epi8(0x0F);
  __m256i all = _mm256_set1_epi8(-1);
  for (int j = 0; j < 3; ++j) {
    const __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + j)), caseBits);
    const __m256i lo = _mm256_shuffle_epi8(low[j], _mm256_and_si256(v, halfMask));
    const __m256i hi = _mm256_shuffle_epi8(high[j], _mm256_and_si256(_mm256_srli_epi16(v, 4), halfMask));
    all = _mm256_and_si256(all, _mm256_and_si256(lo, hi));
  }
  const __m256i none = _mm256_cmpeq_epi8(all, _mm256_setzero_si256());
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(none));
}

}  // namespace

bool SkipSearch::CanReadWide() { return evtx::HaveAVX2(); }

__attribute__((target("avx2"))) bool SkipSearch::ReadWide(std::string_view text, bool (*found)(void*, uint32_t),
                                                          void* ctx) const {
  const size_t n = text.size();
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  __m256i low[3], high[3];
  for (int j = 0; j < 3; ++j) {
    low[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(halves_->low[j]));
    high[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(halves_->high[j]));
  }
  size_t i = 0;
  // Each block reads 34 bytes; the places left are looked at otherwise.
  for (; i + 32 + 2 <= n; i += 32) {
    for (uint32_t bits = WideCandidates(t + i, low, high); bits != 0; bits &= bits - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
      if (at + kMinLength <= n && TryAt(text, at, found, ctx)) return true;
    }
  }
  return Rest(text, i, found, ctx);
}
#else
bool SkipSearch::CanReadWide() { return false; }

bool SkipSearch::ReadWide(std::string_view text, bool (*found)(void*, uint32_t), void* ctx) const {
  return Rest(text, 0, found, ctx);
}
#endif

bool SkipSearch::EachFound(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const {
  if (literals_.empty() || text.size() < shortest_) return false;
  // A text too short for a block or two (many events' values) is read
  // without: setting up the registers would cost more.
  if (way_ == Way::Wide && text.size() >= kLeastWideText) return ReadWide(text, found, ctx);
  return Rest(text, 0, found, ctx);
}

}  // namespace detect
