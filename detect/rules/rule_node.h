// A rule file's YAML documents as plain values: what the loader reads of
// them (maps in the order written, sequences, scalars and whether they were
// plain, nulls), without the parser's own node type. The loader works on
// these, and the rule cache keeps them, so that a rule file read before
// need not be parsed again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "detect/match/item_matcher.h"

namespace detect {

struct RuleNode {
  enum class Kind : uint8_t { Undefined, Null, Scalar, Sequence, Map };
  Kind kind = Kind::Undefined;
  // A scalar written without quotes or a tag, which YAML's core schema may
  // read as a number, a boolean or null.
  bool plain = false;
  std::string text;  // Scalar
  // Sequence: the items; Map: keys and values in turn, in the order written
  // (a key written twice is kept twice).
  std::vector<RuleNode> items;

  bool IsDefined() const { return kind != Kind::Undefined; }
  bool IsNull() const { return kind == Kind::Null; }
  bool IsScalar() const { return kind == Kind::Scalar; }
  bool IsSequence() const { return kind == Kind::Sequence; }
  bool IsMap() const { return kind == Kind::Map; }
  // Pairs of a map, items of a sequence, 0 for anything else.
  size_t size() const {
    if (kind == Kind::Map) return items.size() / 2;
    return kind == Kind::Sequence ? items.size() : 0;
  }
  const RuleNode& Key(size_t pair) const { return items[2 * pair]; }
  const RuleNode& Value(size_t pair) const { return items[2 * pair + 1]; }

  static RuleNode Map() {
    RuleNode n;
    n.kind = Kind::Map;
    return n;
  }
  static RuleNode Scalar(std::string text, bool plain) {
    RuleNode n;
    n.kind = Kind::Scalar;
    n.text = std::move(text);
    n.plain = plain;
    return n;
  }
};

// The undefined node that lookups of absent keys give.
const RuleNode& UndefinedNode();

// A scalar's text; empty for anything else.
const std::string& ScalarText(const RuleNode& node);
// A scalar or null node as a rule value: quoted scalars are strings, plain
// ones are numbers, booleans or null when YAML's core schema reads them so.
RuleValue ToRuleValue(const RuleNode& node);
// The value of the map's first pair whose key is the scalar `key`, or the
// undefined node; the undefined node for a node that is not a map.
const RuleNode& MapValue(const RuleNode& map, std::string_view key);
// Sets the value of the first pair whose key is the scalar `key`, or adds a
// pair at the end; `map` must be a map.
void SetMapValue(RuleNode* map, std::string_view key, RuleNode value);

}  // namespace detect
