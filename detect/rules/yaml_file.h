// The edge between the rule loader and yaml-cpp: a file read into its YAML
// documents as rule nodes, and a rule node made back into yaml-cpp's node
// for the readers that take one. Only the loader's own files include it.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>
#include <vector>

#include "detect/rules/rule_node.h"
#include "errors/error.h"

namespace detect {

// Every document of the file; an error says why the file is not YAML, or
// is ErrRuleFileUnreadable.
errors::Error ReadYamlFile(const std::string& path, std::vector<RuleNode>* docs);
// The file could not be read (which, unlike a file that is not YAML, may
// be otherwise next time).
const errors::Error& ErrRuleFileUnreadable();
// The same for a text in memory.
errors::Error ParseYamlText(std::string_view text, std::vector<RuleNode>* docs);

// The node as yaml-cpp's, with the same shape, texts and plain or quoted
// tags.
YAML::Node ToYamlNode(const RuleNode& node);

}  // namespace detect
