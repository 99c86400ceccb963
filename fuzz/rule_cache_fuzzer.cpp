// The rule cache's reader: any bytes, as a whole cache file or as the
// payload of a sealed one (so that the checksum does not stand in the way),
// are taken apart or refused without reading out of bounds; the documents
// of every entry decode, or are refused, and what decodes encodes to bytes
// that decode to the same; every entry's shape builds its rules or is
// refused, and the rules it builds give their names and match an event
// (compiling from the entry's documents) without harm.
//
// Input: the first byte picks the form (even: a whole file; odd: a payload
// whose length is the next two bytes, little end first, and the entries'
// rests after it), the rest is the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "detect/correlation/correlation_rule.h"
#include "detect/match/event_view.h"
#include "detect/rules/compiled_rule.h"
#include "detect/rules/rule_cache.h"
#include "detect/rules/rule_node_codec.h"
#include "detect/rules/rule_shape.h"
#include "fuzz/support.h"

namespace {

// An event with no fields at all.
class NoFields : public detect::EventView {
 public:
  detect::FieldState Field(std::string_view, detect::FieldValues* out) const override {
    out->clear();
    return detect::FieldState::Absent;
  }
  bool AnyValue(bool (*)(void*, std::string_view), void*) const override { return false; }
};

// Builds the rules of a shape and asks each what a program would.
void TryShape(const detect::CacheEntry& e) {
  static const std::string path = "/nonexistent/rule.yml";
  for (detect::Level level : {detect::Level::Informational, detect::Level::High}) {
    detect::LoadOptions options;
    options.minLevel = level;
    std::vector<std::string> warnings;
    std::vector<detect::DocumentOutcome> outcomes;
    if (!detect::ShapeOutcomes(e, &path, options, &warnings, &outcomes)) {
      if (!warnings.empty() || !outcomes.empty()) std::abort();
      continue;
    }
    for (const detect::DocumentOutcome& o : outcomes) {
      if (o.kind != detect::DocumentOutcome::Kind::Rule) continue;
      (void)o.rule->Info();
      for (size_t a = 0; a < o.rule->alternatives.size(); a++) (void)o.rule->MatchDetection(a, NoFields());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  detect::RuleCache cache;
  if ((data[0] & 1) != 0 && rest.size() >= 2) {
    const size_t length = std::min<size_t>(rest.size() - 2, static_cast<uint8_t>(rest[0]) | (static_cast<uint8_t>(rest[1]) << 8));
    cache.Parse(detect::SealCachePayload(rest.substr(2, length), rest.substr(2 + length)));
  } else {
    cache.Parse(std::string(rest));
  }
  for (const detect::CacheEntry& found : cache.entries()) {
    TryShape(found);
    detect::CacheEntry e;
    if (!detect::RuleCache::Open(found, &e)) continue;
    (void)cache.Find(e.path, e.stamp);
    (void)detect::Compiles(e.compiles, e.compiles.size() * 8);
    std::vector<detect::KnownLiterals> literals;
    if (detect::DecodeKnownLiterals(e.literals, &literals)) {
      std::string once;
      detect::EncodeKnownLiterals(literals, &once);
      if (!detect::DecodeKnownLiterals(once, &literals)) std::abort();
    }
    std::vector<detect::RuleNode> docs;
    if (e.kind != detect::CacheEntry::Kind::Documents || !detect::DecodeRuleDocuments(e.body, &docs)) continue;
    std::string once, twice;
    detect::EncodeRuleDocuments(docs, &once);
    if (!detect::DecodeRuleDocuments(once, &docs)) std::abort();
    detect::EncodeRuleDocuments(docs, &twice);
    if (once != twice) std::abort();
  }
  // The bare documents' codec on the same bytes.
  std::vector<detect::RuleNode> docs;
  (void)detect::DecodeRuleDocuments(rest, &docs);
  return 0;
}
