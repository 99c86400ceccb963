// The kinds of compiled items CompileItem makes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detect/match/item_matcher.h"
#include "detect/match/modifiers.h"
#include "detect/match/value_list.h"

namespace detect {

// A field's values against the item's values. `neq` turns the result of a
// present field around.
std::unique_ptr<ItemMatcher> MakeFieldItem(std::string field, ValueList values, bool neq);
// `Field|exists: true` or `false`.
std::unique_ptr<ItemMatcher> MakeExistsItem(std::string field, bool exists);
// Values searched for in every value of the event.
std::unique_ptr<ItemMatcher> MakeKeywordItem(ValueList values, bool neq);
// A field's values against those of the fields the item's values name.
struct FieldReference {
  std::string field;
  std::vector<std::string> others;
  ModifierSet::Anchor anchor = ModifierSet::Anchor::Whole;
  bool cased = false, all = false, neq = false;
};
std::unique_ptr<ItemMatcher> MakeFieldRefItem(FieldReference ref);

}  // namespace detect
