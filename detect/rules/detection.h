// A rule's `detection` read into its named selections and its condition
// texts, before anything is compiled. A selection is an OR of groups and a
// group an AND of items: a map is one group, a list of maps one group per
// map, and plain values (a list of them, or one) are keywords.
#pragma once

#include <string>
#include <vector>

#include "detect/match/item_matcher.h"
#include "detect/rules/rule_node.h"
#include "errors/error.h"

namespace detect {

struct SelectionItems {
  std::string name;
  std::vector<std::vector<DetectionItem>> groups;
};

struct DetectionItems {
  std::vector<SelectionItems> selections;  // in the order written
  std::vector<std::string> conditions;    // joined with or
};

// `detection` is the rule's node under that key; an error names what is
// missing or malformed (the selection, the field).
errors::Error ParseDetection(const RuleNode& detection, DetectionItems* out);

}  // namespace detect
