// The documents of one rule file turned into the rule documents they stand
// for. A file in the older collection form of the Sigma rule format has
// `action` documents: `global` holds what every later document of the file
// shares, `reset` forgets it, `repeat` is the previous rule document again
// with its own keys laid over it. Any other document is one rule (or a
// correlation, or a filter), with the global keys merged under its own.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace detect {

struct CollectedDocument {
  YAML::Node node;
  int number = 0;  // 1-based position of its document in the file
};

struct CollectionProblem {
  int number = 0;
  std::string message;
};

// Keys of `overlay` replace those of `base`, except that two maps under the
// same key are merged in the same way; neither input is changed.
YAML::Node MergeRuleNodes(const YAML::Node& base, const YAML::Node& overlay);

void CollectRuleDocuments(const std::vector<YAML::Node>& docs, std::vector<CollectedDocument>* out,
                          std::vector<CollectionProblem>* problems);

}  // namespace detect
