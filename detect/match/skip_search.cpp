#include "detect/match/skip_search.h"

#include <algorithm>

#include "detect/match/case_fold.h"

namespace detect {

SkipSearch::SkipSearch(std::vector<Literal> literals) : literals_(std::move(literals)) {
  shortest_ = SIZE_MAX;
  for (const Literal& l : literals_) shortest_ = std::min(shortest_, l.text.size());
  const size_t m = shortest_;
  // With two-byte blocks, the farthest step is m - 1.
  const uint8_t longest = static_cast<uint8_t>(std::min<size_t>(m - 1, 255));
  shift_.assign(size_t{1} << kBits, longest);
  // The literals by the hash of the block that ends their first m bytes:
  // counted, then laid out in order (a search is made for each channel and
  // event id met, so this stays cheap).
  start_.assign((size_t{1} << kBits) + 1, 0);
  const auto endHash = [m](const Literal& l) {
    const auto* p = reinterpret_cast<const unsigned char*>(l.text.data());
    return Hash(p[m - 2], p[m - 1]);
  };
  for (uint32_t i = 0; i < literals_.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(literals_[i].text.data());
    // The block that ends at j, of the literal's first m bytes, is m - 1 - j
    // from the end of those bytes.
    for (size_t j = 1; j < m; ++j) {
      uint8_t& s = shift_[Hash(p[j - 1], p[j])];
      s = std::min<uint8_t>(s, static_cast<uint8_t>(std::min<size_t>(m - 1 - j, 255)));
    }
    ++start_[endHash(literals_[i]) + 1];
  }
  for (size_t h = 1; h < start_.size(); ++h) start_[h] += start_[h - 1];
  byEnd_.resize(literals_.size());
  std::vector<uint32_t> next(start_.begin(), start_.end() - 1);
  for (uint32_t i = 0; i < literals_.size(); ++i) byEnd_[next[endHash(literals_[i])]++] = i;
}

bool SkipSearch::EachFound(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const {
  const size_t m = shortest_;
  const size_t n = text.size();
  if (literals_.empty() || n < m) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto lower = [](unsigned char c) { return static_cast<unsigned char>(FoldChar(static_cast<char>(c))); };
  // `end` is where the first m bytes of a literal would end.
  for (size_t end = m - 1; end < n;) {
    const uint32_t h = Hash(lower(t[end - 1]), lower(t[end]));
    const uint8_t step = shift_[h];
    if (step > 0) {
      end += step;
      continue;
    }
    const size_t begin = end + 1 - m;
    for (uint32_t k = start_[h]; k < start_[h + 1]; ++k) {
      const Literal& l = literals_[byEnd_[k]];
      if (l.text.size() > n - begin) continue;
      if (EqualFolded(std::string_view(text.data() + begin, l.text.size()), l.text) && found(ctx, l.value)) {
        return true;
      }
    }
    ++end;
  }
  return false;
}

}  // namespace detect
