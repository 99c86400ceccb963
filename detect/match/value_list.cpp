/*
 * Compiles a rule item's values into tests and runs them on texts. CompileValues turns each value
 * into a CompiledValue, then BuildLiteralSet moves plain substring values into one shared set and
 * lists the others in `rest`. AnyMatches asks the set first, then `rest`. For `all`, PendingMask
 * gives the starting bits and ClearMatching takes bits away text by text. A value's index in
 * `values` is its identity throughout: in the set, in `rest` and in the mask.
 */
#include "detect/match/value_list.h"

#include <algorithm>
#include <string>

#include "detect/match/alternate_forms.h"
#include "detect/match/encodings.h"
#include "detect/match/network_range.h"
#include "detect/match/regex.h"
#include "detect/match/wildcard_pattern.h"

namespace detect {

bool ValueList::AnyMatches(std::string_view text) const {
  return AnyForm(text, [&](std::string_view form) {
    Subject subject(form);
    if (set && set->AnyIn(subject.Form(setForm))) return true;
    for (uint32_t i : rest) {
      if (values[i].Test(subject)) return true;
    }
    return false;
  });
}

// Bits stay cleared between calls, so different texts can each satisfy some of the values; the
// caller passes the same word for all of them.
bool ValueList::ClearMatching(std::string_view text, uint64_t* pending) const {
  return AnyForm(text, [&](std::string_view form) {
    Subject subject(form);
    if (set && set->ClearFound(subject.Form(setForm), pending)) return true;
    // Walks a copy of the word, so clearing bits in `pending` does not disturb the loop. Values
    // already found are not tested again.
    for (uint64_t bits = *pending; bits != 0; bits &= bits - 1) {
      int i = __builtin_ctzll(bits);
      if (!values[i].inSet && values[i].Test(subject)) *pending &= ~(uint64_t{1} << i);
    }
    return *pending == 0;
  });
}

// With three values of which the second is null, the mask is 0b101. The bound at kMaskValues also
// keeps the shift below the word's width.
uint64_t ValueList::PendingMask() const {
  uint64_t mask = 0;
  for (size_t i = 0; i < values.size() && i < kMaskValues; ++i) {
    if (!values[i].isNull) mask |= uint64_t{1} << i;
  }
  return mask;
}

namespace {

void Anchor(ModifierSet::Anchor anchor, Pattern* p) {
  if (anchor == ModifierSet::Anchor::Contains || anchor == ModifierSet::Anchor::EndsWith) AddLeadingRun(p);
  if (anchor == ModifierSet::Anchor::Contains || anchor == ModifierSet::Anchor::StartsWith) AddTrailingRun(p);
}

errors::Error CompilePatternValue(const std::string& text, const ModifierSet& m, ModifierSet::Anchor anchor,
                                  CompiledValue* out) {
  Pattern pattern = ParseWildcards(text);
  uint8_t form = (m.cased ? kRaw : kFoldCase) | (m.windash ? kOneDash : kRaw);
  std::vector<Pattern> patterns;
  if (m.encodings.empty()) {
    patterns.push_back(std::move(pattern));
  } else {
    std::string literal;
    // Only fixed bytes can be encoded, and a wildcard stands for none.
    if (!IsLiteral(pattern, &literal))
      return errors::Error::New("an encoded value cannot have wildcards: '" + text + "'");
    std::vector<std::string> variants;
    EncodeAll(m.encodings, literal, &variants);
    for (const auto& v : variants) patterns.push_back(LiteralPattern(v));
    // Base64 text is matched as it is: its letters' case is part of the
    // encoding.
    if (std::find_if(m.encodings.begin(), m.encodings.end(), [](Encoding e) {
          return e == Encoding::Base64 || e == Encoding::Base64Offset;
        }) != m.encodings.end())
      form = kRaw;
  }
  // Anchoring comes after the encoding, so the runs added at the ends stay wildcards and are not
  // taken for text to encode.
  for (auto& p : patterns) {
    Anchor(anchor, &p);
    out->tests.push_back(CompilePattern(std::move(p), form));
  }
  return {};
}

// Gives the values that are nothing but substring literals (of one normal
// form) to one literal set, when there are enough of them.
void BuildLiteralSet(ValueList* list) {
  std::vector<LiteralSet::Literal> literals;
  std::vector<size_t> members;
  uint8_t form = 0;
  for (size_t i = 0; i < list->values.size(); ++i) {
    const CompiledValue& v = list->values[i];
    if (v.isNull || v.tests.empty()) continue;
    std::vector<LiteralSet::Literal> mine;
    // A value joins the set whole or not at all: once inSet is true its own tests are skipped, so
    // one test the set cannot answer keeps all of them out. The first value taken fixes the form
    // for those after it.
    for (const auto& t : v.tests) {
      std::string_view literal;
      uint8_t f = 0;
      if (!t->SubstringLiteral(&literal, &f) || (!literals.empty() && f != form)) {
        mine.clear();
        break;
      }
      form = f;
      // Filed under the value's index, so several encoded variants of one value all report that
      // value.
      mine.push_back({std::string(literal), static_cast<uint32_t>(i)});
    }
    if (mine.empty()) continue;
    literals.insert(literals.end(), mine.begin(), mine.end());
    members.push_back(i);
  }
  if (literals.size() >= LiteralSet::kMinLiterals) {
    list->set = std::make_unique<LiteralSet>(std::move(literals));
    list->setForm = form;
    for (size_t i : members) list->values[i].inSet = true;
  }
  // Must follow the marking of inSet. With too few literals for a set nothing is marked, and each
  // value that is not null lands here.
  for (size_t i = 0; i < list->values.size(); ++i) {
    if (!list->values[i].isNull && !list->values[i].inSet) list->rest.push_back(static_cast<uint32_t>(i));
  }
}

}  // namespace

// Builds into a local list, so `out` is left as it was when a value fails to compile.
errors::Error CompileValues(const std::vector<RuleValue>& values, const ModifierSet& m, bool keyword,
                            ValueList* out) {
  ValueList list;
  list.all = m.all;
  // A keyword is searched for inside the event's values: the rule format
  // calls keyword search a search of the whole event, so `'evil'` is found
  // in "c:\evil.exe"; explicit `*` at its ends change nothing, startswith
  // and endswith anchor it to the start or end of a value.
  ModifierSet::Anchor anchor = m.anchor;
  if (keyword && anchor == ModifierSet::Anchor::Whole) anchor = ModifierSet::Anchor::Contains;
  for (const RuleValue& v : values) {
    CompiledValue cv;
    if (v.kind == RuleValue::Kind::Null) {
      if (keyword) return errors::Error::New("a keyword cannot be null");
      cv.isNull = true;
      list.anyNull = true;
      // Null values keep their place, so indexes still agree with the rule's values.
      list.values.push_back(std::move(cv));
      continue;
    }
    std::unique_ptr<ValueTest> test;
    errors::Error err;
    // The first three kinds hand back one test through `test`; the default adds its tests to `cv`
    // itself and leaves `test` empty. The anchor reaches only the default.
    switch (m.kind) {
      case ModifierSet::Kind::Regex: err = CompileRegex(v.text, m.regexFlags, &test); break;
      case ModifierSet::Kind::Cidr: err = CompileNetworkRange(v.text, &test); break;
      case ModifierSet::Kind::Numeric: err = CompileNumericCompare(m.numeric, m.kindName, v.text, &test); break;
      default: err = CompilePatternValue(v.text, m, anchor, &cv); break;
    }
    if (err) return err;
    if (test) cv.tests.push_back(std::move(test));
    list.values.push_back(std::move(cv));
  }
  // Runs once the list is complete, as it records indexes into it; these, unlike pointers, do not
  // depend on where the list is moved next.
  BuildLiteralSet(&list);
  *out = std::move(list);
  return {};
}

}  // namespace detect
