/*
 * Finds which literals of a set occur in a text. The constructor divides them by length into
 * one-byte value lists and two hashed tiers, and Fill orders each tier by hash and sets its
 * bitmap. Scan goes over the text once per kind in use and has TryTier compare bytes only where
 * the bitmap holds the hash. The public searches differ in the callback they hand to Scan, whose
 * true result ends the search.
 */
#include "detect/match/literal_set.h"

#include <string.h>

#include <algorithm>
#include <cstddef>

namespace detect {

namespace {

template <typename TierT, typename HashFn>
void Fill(TierT* tier, HashFn hash) {
  auto& lits = tier->literals;
  auto of = [&](const LiteralSet::Literal& l) { return hash(reinterpret_cast<const unsigned char*>(l.text.data())); };
  // TryTier finds an index in hashes and reads literals at the same index, so both must follow
  // this one order.
  std::stable_sort(lits.begin(), lits.end(), [&](const auto& a, const auto& b) { return of(a) < of(b); });
  for (const auto& l : lits) {
    uint32_t h = of(l);
    tier->hashes.push_back(h);
    // For the two-byte literal "ab" the hash is 0x610 ^ 0x62 = 1650, which sets bit 50 of word 25.
    tier->bitmap[h / 64] |= uint64_t{1} << (h % 64);
  }
}

}  // namespace

LiteralSet::LiteralSet(std::vector<Literal> literals) {
  for (auto& l : literals) {
    if (l.text.size() == 1) {
      singles_[static_cast<unsigned char>(l.text[0])].push_back(l.value);
      anySingle_ = true;
    } else if (l.text.size() == 2) {
      doubles_.literals.push_back(std::move(l));
    } else {
      // Hash3 reads three bytes, so an empty text must not get here.
      longer_.literals.push_back(std::move(l));
    }
  }
  Fill(&doubles_, Hash2);
  Fill(&longer_, Hash3);
}

template <typename Found, typename TierT>
bool LiteralSet::TryTier(const TierT& tier, uint32_t h, const unsigned char* at, size_t left, Found& found) {
  auto k = std::lower_bound(tier.hashes.begin(), tier.hashes.end(), h) - tier.hashes.begin();
  for (; k < static_cast<ptrdiff_t>(tier.hashes.size()) && tier.hashes[k] == h; ++k) {
    const std::string& lit = tier.literals[k].text;
    // Different bytes can share a hash ("ab" and "bR" both give 1650), so the bytes decide. The
    // size check comes first to keep memcmp inside the text.
    if (lit.size() <= left && memcmp(at, lit.data(), lit.size()) == 0 && found(tier.literals[k].value)) return true;
  }
  return false;
}

// A pass per kind of literal, each a tight loop over the text: the order
// in which literals are found does not matter.
template <typename Found>
bool LiteralSet::Scan(std::string_view text, Found&& found) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (anySingle_) {
    for (size_t i = 0; i < n; ++i) {
      for (uint32_t v : singles_[t[i]]) {
        if (found(v)) return true;
      }
    }
  }
  if (!doubles_.literals.empty()) {
    // Written as i + 2 <= n because n - 2 would wrap around for a shorter text.
    for (size_t i = 0; i + 2 <= n; ++i) {
      uint32_t h = Hash2(t + i);
      if (doubles_.Has(h) && TryTier(doubles_, h, t + i, n - i, found)) return true;
    }
  }
  if (!longer_.literals.empty()) {
    for (size_t i = 0; i + 3 <= n; ++i) {
      uint32_t h = Hash3(t + i);
      if (longer_.Has(h) && TryTier(longer_, h, t + i, n - i, found)) return true;
    }
  }
  return false;
}

bool LiteralSet::AnyIn(std::string_view text) const {
  return Scan(text, [](uint32_t) { return true; });
}

bool LiteralSet::ClearFound(std::string_view text, uint64_t* pending) const {
  if (*pending == 0) return true;
  Scan(text, [&](uint32_t value) {
    // Larger values have no bit in the mask, and a shift by 64 or more is undefined.
    if (value < 64) *pending &= ~(uint64_t{1} << value);
    return *pending == 0;
  });
  return *pending == 0;
}

bool LiteralSet::EachFound(std::string_view text, bool (*found)(void* ctx, uint32_t value), void* ctx) const {
  return Scan(text, [found, ctx](uint32_t value) { return found(ctx, value); });
}

}  // namespace detect
