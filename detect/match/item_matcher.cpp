/*
 * Compiles one detection item into a matcher. CompileItem parses the modifiers first, since their
 * kind decides how the values are read: `exists` and `fieldref` go to their own helpers, and
 * everything else becomes a value list for a field or keyword matcher. Each step returns its error
 * at once, and `out` is assigned only when the item compiled.
 */
#include "detect/match/item_matcher.h"

#include "detect/match/case_fold.h"
#include "detect/match/item_kinds.h"
#include "detect/match/modifiers.h"
#include "detect/match/value_list.h"

namespace detect {

namespace {

errors::Error CompileExists(const DetectionItem& item, std::string field, std::unique_ptr<ItemMatcher>* out) {
  std::string word;
  if (item.values.size() == 1) {
    word = item.values[0].text;
    for (char& c : word) c = FoldChar(c);
  }
  // `word` stays empty unless there is exactly one value, so an empty list and a longer one end
  // here too.
  if (word != "true" && word != "false") return errors::Error::New("exists needs true or false");
  *out = MakeExistsItem(std::move(field), word == "true");
  return {};
}

errors::Error CompileFieldRef(const DetectionItem& item, const ModifierSet& m, const FieldRenames& renames,
                              std::string field, std::unique_ptr<ItemMatcher>* out) {
  FieldReference ref;
  ref.field = std::move(field);
  ref.anchor = m.anchor;
  ref.cased = m.cased;
  ref.all = m.all;
  ref.neq = m.neq;
  for (const RuleValue& v : item.values) {
    if (v.kind == RuleValue::Kind::Null || v.text.empty())
      return errors::Error::New("fieldref needs the name of a field");
    // Renamed here, once, so that matching can ask the event for its own field name directly.
    ref.others.emplace_back(renames.Apply(v.text));
  }
  if (ref.others.empty()) return errors::Error::New("fieldref needs the name of a field");
  *out = MakeFieldRefItem(std::move(ref));
  return {};
}

}  // namespace

errors::Error CompileItem(const DetectionItem& item, const FieldRenames& renames,
                          std::unique_ptr<ItemMatcher>* out) {
  ModifierSet m;
  if (auto err = ParseModifiers(item.modifiers, &m)) return err;
  const bool keyword = item.field.empty();
  // An empty field name is what marks a keyword item, and both of these kinds need a field to look
  // up.
  if (keyword && (m.kind == ModifierSet::Kind::Exists || m.kind == ModifierSet::Kind::FieldRef))
    return errors::Error::New("a keyword cannot take modifier " + m.kindName);
  std::string field(renames.Apply(item.field));
  // These two kinds return before CompileValues because their values are a flag or field names,
  // not patterns to search for.
  if (m.kind == ModifierSet::Kind::Exists) return CompileExists(item, std::move(field), out);
  if (m.kind == ModifierSet::Kind::FieldRef) return CompileFieldRef(item, m, renames, std::move(field), out);
  // The rule format forbids `all` with a single value only because some
  // query languages cannot say it; here it means that one value, so it is
  // taken.
  ValueList values;
  if (auto err = CompileValues(item.values, m, keyword, &values)) return err;
  *out = keyword ? MakeKeywordItem(std::move(values), m.neq) : MakeFieldItem(std::move(field), std::move(values), m.neq);
  return {};
}

}  // namespace detect
