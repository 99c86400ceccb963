// The modifiers of a detection item (`Field|contains|all`), read into what
// they ask of the matching.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detect/match/numeric_compare.h"
#include "errors/error.h"

namespace detect {

enum class Encoding : uint8_t { Base64, Base64Offset, Utf16Le, Utf16Be, Utf16Bom };

struct ModifierSet {
  // What the values are.
  enum class Kind : uint8_t { Pattern, Regex, Cidr, Numeric, Exists, FieldRef };
  Kind kind = Kind::Pattern;
  std::string kindName;  // the modifier that set the kind
  // Where a pattern (or a referenced field's value) must be found.
  enum class Anchor : uint8_t { Whole, Contains, StartsWith, EndsWith };
  Anchor anchor = Anchor::Whole;
  std::string anchorName;
  bool all = false;
  bool cased = false;
  bool neq = false;
  bool windash = false;
  uint8_t regexFlags = 0;  // RegexFlag bits
  NumericOp numeric = NumericOp::Less;
  std::vector<Encoding> encodings;  // in the order written, applied so
};

// An unknown modifier, or one this matcher does not do (`expand`, the time
// modifiers), is "unsupported modifier NAME"; modifiers that exclude each
// other are an error naming both.
errors::Error ParseModifiers(const std::vector<std::string>& modifiers, ModifierSet* out);

}  // namespace detect
