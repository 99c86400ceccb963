#include "detect/match/short_literals.h"

#include <algorithm>

#include "detect/match/case_fold.h"

namespace detect {

ShortLiterals::ShortLiterals(std::vector<Literal> literals) : literals_(std::move(literals)) {
  // (More than a table's count would fit no prefilter: its short texts are
  // a rule set's few numbers and words.)
  if (literals_.size() > UINT16_MAX) literals_.resize(UINT16_MAX);
  std::stable_sort(literals_.begin(), literals_.end(), [](const Literal& a, const Literal& b) {
    return static_cast<unsigned char>(a.text[0]) < static_cast<unsigned char>(b.text[0]);
  });
  for (const Literal& l : literals_) ++start_[static_cast<unsigned char>(l.text[0]) + 1];
  for (size_t b = 1; b < start_.size(); ++b) start_[b] = static_cast<uint16_t>(start_[b] + start_[b - 1]);
}

bool ShortLiterals::EachFound(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(FoldChar(text[i]));
    for (uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
      const Literal& l = literals_[k];
      if (l.text.size() <= n - i && EqualFolded(text.substr(i, l.text.size()), l.text) && found(ctx, l.value)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace detect
