// Rule values as patterns: the rule format's `*` (any run of characters)
// and `?` (one character) wildcards, with its backslash escapes, compiled
// to the cheapest test that decides them (whole-value, prefix, suffix and
// substring compares; a general matcher only for the rest).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detect/match/value_test.h"

namespace detect {

struct PatternPiece {
  enum class Kind : uint8_t { Literal, AnyChar, AnyRun };
  Kind kind = Kind::Literal;
  std::string text;  // the bytes of a Literal
};
using Pattern = std::vector<PatternPiece>;

// A value's wildcards and escapes: `\*`, `\?` and `\\` stand for the
// character itself; a backslash before anything else is a plain backslash
// (so `C:\Windows` and `C:\\Windows` are the same value).
Pattern ParseWildcards(std::string_view value);
// A pattern of plain bytes (an encoded value).
Pattern LiteralPattern(std::string_view bytes);
// Whether the pattern has no wildcard; `text` gets its bytes when it has none.
bool IsLiteral(const Pattern& pattern, std::string* text);
// Puts a run wildcard at the start / end unless one is there.
void AddLeadingRun(Pattern* pattern);
void AddTrailingRun(Pattern* pattern);

// The test of a pattern against texts in the normal form `form` (see
// case_fold.h); the pattern's literals are put in that form here.
std::unique_ptr<ValueTest> CompilePattern(Pattern pattern, uint8_t form);

}  // namespace detect
