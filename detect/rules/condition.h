// The condition of a rule: its named selections joined with and, or, not,
// parentheses and the quantifiers `1 of`, `N of` and `all of` over a name
// pattern or `them`, parsed once into a flat tree that is walked per event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace detect {

struct ConditionNode {
  enum class Op : uint8_t { Selection, Not, And, Or, AtLeast };
  Op op = Op::Selection;
  uint32_t arg = 0;    // Selection: the selection's index; AtLeast: how many
  uint32_t first = 0;  // the children are children[first, first + count)
  uint32_t count = 0;
};

class Condition {
 public:
  std::vector<ConditionNode> nodes;
  std::vector<uint32_t> children;
  uint32_t root = 0;

  // Whether the condition holds when `selection(index)` tells whether each
  // selection does; selections are asked lazily, left to right.
  template <class SelectionFn>
  bool Evaluate(const SelectionFn& selection) const {
    return Eval(root, selection);
  }

 private:
  template <class SelectionFn>
  bool Eval(uint32_t at, const SelectionFn& selection) const {
    const ConditionNode& n = nodes[at];
    switch (n.op) {
      case ConditionNode::Op::Selection:
        return selection(n.arg);
      case ConditionNode::Op::Not:
        return !Eval(children[n.first], selection);
      case ConditionNode::Op::And:
        for (uint32_t i = 0; i < n.count; i++) {
          if (!Eval(children[n.first + i], selection)) return false;
        }
        return true;
      case ConditionNode::Op::Or:
        for (uint32_t i = 0; i < n.count; i++) {
          if (Eval(children[n.first + i], selection)) return true;
        }
        return false;
      case ConditionNode::Op::AtLeast: {
        uint32_t held = 0;
        for (uint32_t i = 0; i < n.count; i++) {
          if (Eval(children[n.first + i], selection) && ++held >= n.arg) return true;
          // Too few left to reach the count.
          if (held + (n.count - i - 1) < n.arg) return false;
        }
        return false;
      }
    }
    return false;
  }
};

// Parses the rule's condition (several texts are joined with or) over the
// selections named `selections`; an error says what is wrong, naming an
// unknown selection or the word where the text goes wrong.
errors::Error ParseCondition(const std::vector<std::string>& texts, const std::vector<std::string>& selections,
                             Condition* out);

// Whether the text uses the older form's aggregations (`| count() > 5`,
// `| near ...`), which this engine does not run.
bool HasAggregation(std::string_view text);

// Whether `name` matches `pattern`, where `*` stands for any run of
// characters.
bool MatchesNamePattern(std::string_view pattern, std::string_view name);

}  // namespace detect
