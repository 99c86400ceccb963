// An item's values compiled under its modifiers, and their test against
// the texts of a field or of a whole event.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "detect/match/item_matcher.h"
#include "detect/match/literal_set.h"
#include "detect/match/modifiers.h"
#include "detect/match/value_test.h"

namespace detect {

// One rule value: the null test, or tests of which one must pass (a value
// becomes several under base64offset).
struct CompiledValue {
  bool isNull = false;
  bool inSet = false;  // the list's literal set answers for it
  std::vector<std::unique_ptr<ValueTest>> tests;

  bool Test(const Subject& subject) const {
    for (const auto& t : tests) {
      if (t->Test(subject)) return true;
    }
    return false;
  }
};

// Up to this many values, `all` keeps which values are still to be found
// in one word.
constexpr size_t kMaskValues = 64;

struct ValueList {
  std::vector<CompiledValue> values;
  bool all = false;
  bool anyNull = false;
  // The values that are substring literals, searched for at once in the
  // texts' form `setForm`.
  std::unique_ptr<LiteralSet> set;
  uint8_t setForm = kRaw;
  std::vector<uint32_t> rest;  // the values (not null) tested one by one

  // Whether some value (not null) matches `text` in either of its forms.
  bool AnyMatches(std::string_view text) const;
  // Clears the bit of each value (not null) that matches `text` in either
  // form from `pending`; true when none is left.
  bool ClearMatching(std::string_view text, uint64_t* pending) const;
  // The bits of the values that are not null.
  uint64_t PendingMask() const;
};

// `keyword`: the values are searched for inside texts unless the modifiers
// anchor them.
errors::Error CompileValues(const std::vector<RuleValue>& values, const ModifierSet& modifiers, bool keyword,
                            ValueList* out);

}  // namespace detect
