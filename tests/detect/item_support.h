// Detection items written as in a rule, for the item tests: the key
// ("Image|endswith", "|all" for keywords) and its values.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detect/match/item_matcher.h"
#include "fake_event.h"

namespace detect_test {

inline detect::RuleValue Str(std::string text) { return {detect::RuleValue::Kind::String, std::move(text)}; }
inline detect::RuleValue Num(std::string text) { return {detect::RuleValue::Kind::Number, std::move(text)}; }
inline detect::RuleValue Bool(bool b) { return {detect::RuleValue::Kind::Bool, b ? "true" : "false"}; }
inline detect::RuleValue Null() { return {detect::RuleValue::Kind::Null, ""}; }

inline detect::DetectionItem Item(std::string_view key, std::vector<detect::RuleValue> values) {
  detect::DetectionItem item;
  size_t bar = key.find('|');
  item.field = std::string(key.substr(0, bar));
  while (bar != std::string_view::npos) {
    size_t next = key.find('|', bar + 1);
    item.modifiers.emplace_back(key.substr(bar + 1, next == std::string_view::npos ? next : next - bar - 1));
    bar = next;
  }
  item.values = std::move(values);
  return item;
}

// The message of compiling the item (empty when it compiles).
inline std::string CompileError(const detect::DetectionItem& item) {
  std::unique_ptr<detect::ItemMatcher> m;
  return detect::CompileItem(item, {}, &m).message();
}

// One row of a table: an item and whether it matches the table's event.
struct ItemCase {
  std::string key;
  std::vector<detect::RuleValue> values;
  bool want;
};

inline void ExpectCases(const detect::EventView& event, const std::vector<ItemCase>& cases,
                        const detect::FieldRenames& renames = {}) {
  for (const auto& c : cases) {
    std::unique_ptr<detect::ItemMatcher> m;
    std::string shown = c.key + ":";
    for (const auto& v : c.values) shown += " '" + v.text + "'";
    auto err = detect::CompileItem(Item(c.key, c.values), renames, &m);
    ASSERT_TRUE(err.ok()) << shown << ": " << err.message();
    EXPECT_EQ(m->Match(event), c.want) << shown;
  }
}

}  // namespace detect_test
