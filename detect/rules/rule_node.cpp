/*
 * Reads a rule's parsed nodes: sorts scalars into null, bool, number or the rest, and looks up or
 * sets map entries by key. ToRuleValue judges plain scalars by their spelling alone and keeps the
 * text as written. A failed lookup gives one shared undefined node, so lookups can be chained
 * without testing each step.
 */
#include "detect/rules/rule_node.h"

#include <cctype>

namespace detect {

namespace {

bool IsCoreNumber(std::string_view t) {
  if (t.empty()) return false;
  if (t == ".inf" || t == "-.inf" || t == "+.inf" || t == ".nan" || t == ".Inf" || t == ".NaN") return true;
  size_t i = 0;
  // A bare "0x" is too short for this branch and fails below, where the decimal scan stops at the
  // x.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o')) {
    bool hex = t[1] == 'x';
    for (i = 2; i < t.size(); i++) {
      char c = t[i];
      bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '7');
      if (!ok) return false;
    }
    return true;
  }
  if (t[i] == '-' || t[i] == '+') i++;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, digits++;
  if (i < t.size() && t[i] == '.') {
    i++;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, digits++;
  }
  // Digits on both sides of the point count together: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) i++;
    size_t exp = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, exp++;
    if (exp == 0) return false;
  }
  return i == t.size();
}

bool IsCoreBool(std::string_view t) {
  return t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE";
}

}  // namespace

const RuleNode& UndefinedNode() {
  static const RuleNode kUndefined;
  return kUndefined;
}

const std::string& ScalarText(const RuleNode& node) {
  static const std::string kEmpty;
  return node.IsScalar() ? node.text : kEmpty;
}

RuleValue ToRuleValue(const RuleNode& node) {
  RuleValue v;
  if (!node.IsDefined() || node.IsNull()) {
    v.kind = RuleValue::Kind::Null;
    return v;
  }
  v.text = node.IsScalar() ? node.text : std::string();
  // Collections and scalars not marked plain keep the kind a RuleValue starts with, so a non-plain
  // "true" is no Bool.
  if (!node.IsScalar() || !node.plain) return v;
  if (v.text == "~" || v.text == "null" || v.text == "Null" || v.text == "NULL") {
    v.kind = RuleValue::Kind::Null;
  } else if (IsCoreBool(v.text)) {
    v.kind = RuleValue::Kind::Bool;
  } else if (IsCoreNumber(v.text)) {
    v.kind = RuleValue::Kind::Number;
  }
  return v;
}

// With duplicate keys the first wins, as in SetMapValue. The reference points into `map` or at the
// shared undefined node.
const RuleNode& MapValue(const RuleNode& map, std::string_view key) {
  if (!map.IsMap()) return UndefinedNode();
  for (size_t i = 0; i < map.size(); i++) {
    const RuleNode& k = map.Key(i);
    if (k.IsScalar() && k.text == key) return map.Value(i);
  }
  return UndefinedNode();
}

void SetMapValue(RuleNode* map, std::string_view key, RuleNode value) {
  for (size_t i = 0; i < map->size(); i++) {
    RuleNode& k = map->items[2 * i];
    if (k.IsScalar() && k.text == key) {
      map->items[2 * i + 1] = std::move(value);
      return;
    }
  }
  // Keys and values alternate in `items`, so the key must go in just before its value.
  map->items.push_back(RuleNode::Scalar(std::string(key), false));
  map->items.push_back(std::move(value));
}

}  // namespace detect
