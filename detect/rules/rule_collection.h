// The documents of one rule file turned into the rule documents they stand
// for. A file in the older collection form of the Sigma rule format has
// `action` documents: `global` holds what every later document of the file
// shares, `reset` forgets it, `repeat` is the previous rule document again
// with its own keys laid over it. Any other document is one rule (or a
// correlation, or a filter), with the global keys merged under its own.
#pragma once

#include <string>
#include <vector>

#include "detect/rules/rule_node.h"

namespace detect {

struct CollectedDocument {
  RuleNode node;
  int number = 0;  // 1-based position of its document in the file
};

struct CollectionProblem {
  int number = 0;
  std::string message;
};

// Keys of `overlay` replace those of `base`, except that two maps under the
// same key are merged in the same way; neither input is changed.
RuleNode MergeRuleNodes(const RuleNode& base, const RuleNode& overlay);

// The documents are taken (moved into what comes out where they can be).
void CollectRuleDocuments(std::vector<RuleNode> docs, std::vector<CollectedDocument>* out,
                          std::vector<CollectionProblem>* problems);

}  // namespace detect
