// Correlation rules of the Sigma rule format (event_count, value_count,
// temporal, temporal_ordered): parsed from a rule document that has a
// `correlation` key, loaded from the same paths as the rules they name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "detect/rules/rule_set.h"
#include "errors/error.h"

namespace YAML {
class Node;
}

namespace detect {

class CorrelationRule {
 public:
  virtual ~CorrelationRule() = default;
  const RuleInfo& Info() const { return info_; }

 protected:
  RuleInfo info_;
};

// Parses one correlation document of the file `path`; an error says what is
// wrong with it (the loader turns it into a warning naming the file).
errors::Error ParseCorrelationDocument(const YAML::Node& doc, std::string_view path,
                                       std::unique_ptr<CorrelationRule>* out);

}  // namespace detect
