// Correlation rules of the Sigma rule format (event_count, value_count,
// temporal, temporal_ordered): parsed from a rule document that has a
// `correlation` key, loaded from the same paths as the rules they name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/correlation/count_condition.h"
#include "detect/rules/rule_set.h"
#include "errors/error.h"

namespace YAML {
class Node;
}

namespace detect {

enum class CorrelationType : uint8_t { EventCount, ValueCount, Temporal, TemporalOrdered };
// "event_count", "value_count", "temporal", "temporal_ordered".
std::string_view CorrelationTypeName(CorrelationType type);

// `aliases`: one name that group-by (and value_count's field) may use,
// standing for another field in the events of each named rule.
struct FieldAlias {
  std::string name;
  // (rule reference as written, field of that rule's events), in the order written.
  std::vector<std::pair<std::string, std::string>> fields;
};

// What a correlation document says, beside the metadata in RuleInfo.
struct CorrelationDefinition {
  CorrelationType type = CorrelationType::EventCount;
  std::vector<std::string> rules;    // references by rule id or name, in order
  std::vector<std::string> groupBy;  // empty: all events form one group
  std::string timespanText;          // as written ("10m")
  int64_t timespanNanos = 0;         // > 0
  // For the temporal types without a condition, "every rule": gte the
  // number of rules.
  CountCondition condition;
  std::vector<std::string> valueFields;  // value_count's `field` (several: their values together)
  std::vector<FieldAlias> aliases;
  bool generate = false;  // whether the referenced rules also stand alone
  std::string status;     // "" when absent
};

class CorrelationRule {
 public:
  CorrelationRule() = default;
  CorrelationRule(RuleInfo info, CorrelationDefinition definition)
      : info_(std::move(info)), definition_(std::move(definition)) {}
  virtual ~CorrelationRule() = default;

  const RuleInfo& Info() const { return info_; }
  const CorrelationDefinition& Definition() const { return definition_; }

 protected:
  RuleInfo info_;
  CorrelationDefinition definition_;
};

// Parses one correlation document of the file `path`; an error says what is
// wrong with it (the loader turns it into a warning naming the file).
errors::Error ParseCorrelationDocument(const YAML::Node& doc, std::string_view path,
                                       std::unique_ptr<CorrelationRule>* out);

}  // namespace detect
