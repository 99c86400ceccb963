// The `re` modifier: PCRE2 patterns, matched with a limit on backtracking,
// so that no rule can hang the matching; by the interpreter at first, and
// with the JIT once a pattern has been tried often enough to repay it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "detect/match/value_test.h"
#include "errors/error.h"

namespace detect {

// The `re` sub-modifiers.
enum RegexFlag : uint8_t {
  kRegexIgnoreCase = 1,  // i
  kRegexMultiLine = 2,   // m: ^ and $ at every line
  kRegexDotAll = 4,      // s: . takes newlines too
};

// A test that searches the text for `pattern` (anywhere: anchors are the
// pattern's own). An error names the pattern and what is wrong with it.
errors::Error CompileRegex(std::string_view pattern, uint8_t flags, std::unique_ptr<ValueTest>* out);

}  // namespace detect
