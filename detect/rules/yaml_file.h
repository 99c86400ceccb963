// The edge between the rule loader and yaml-cpp: a file read into its YAML
// documents, and the values of nodes read without anything thrown. Only the
// loader's own files include it.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>
#include <vector>

#include "detect/match/item_matcher.h"
#include "errors/error.h"

namespace detect {

// Every document of the file; an error says why the file is not YAML (or
// could not be read).
errors::Error ReadYamlFile(const std::string& path, std::vector<YAML::Node>* docs);
// The same for a text in memory.
errors::Error ParseYamlText(std::string_view text, std::vector<YAML::Node>* docs);

// A scalar's text; empty for anything else.
std::string ScalarText(const YAML::Node& node);
// A scalar or null node as a rule value: quoted scalars are strings, plain
// ones are numbers, booleans or null when YAML's core schema reads them so.
RuleValue ToRuleValue(const YAML::Node& node);
// The map's value under `key`, or an undefined node; never throws, even for
// a node that is not a map.
YAML::Node MapValue(const YAML::Node& map, std::string_view key);

}  // namespace detect
