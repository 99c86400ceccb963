// One rule document (after its collection's global keys are merged in)
// turned into what the rule set keeps: a compiled rule, a correlation, a
// reason it is left out, or the problems that make it a bad rule.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detect/rules/compiled_rule.h"
#include "detect/rules/rule_cache.h"
#include "detect/rules/rule_node.h"
#include "detect/rules/rule_set.h"

namespace detect {

// The reasons a rule is left out, as the programs print them.
inline constexpr const char kSkipDeprecated[] = "deprecated";
inline constexpr const char kSkipUnsupportedStatus[] = "unsupported status";
inline constexpr const char kSkipOtherProduct[] = "other product";
inline constexpr const char kSkipUnknownLogSource[] = "unknown log source";
inline constexpr const char kSkipBelowLevel[] = "below the chosen level";
inline constexpr const char kSkipAggregation[] = "unsupported aggregation";
inline constexpr const char kSkipFilter[] = "meta filter";

struct DocumentOutcome {
  enum class Kind { Rule, Correlation, Skipped, Bad };
  Kind kind = Kind::Bad;
  std::string reason;                 // Skipped
  std::vector<std::string> problems;  // Bad: one warning each
  std::unique_ptr<CompiledRule> rule;
  std::unique_ptr<CorrelationRule> correlation;
  // For the rule cache's shapes (rule_shape.h): whether the rule's level
  // was read, and what it is (a later load with another -level may leave
  // the rule out, or in).
  bool leveled = false;
  Level level = Level::Medium;
  // Rule, when asked for: the field renames of each of its alternatives, to
  // compile its matchers with on a later load.
  std::vector<FieldRenames> renames;
};

// What the rule cache knows of a document: that it compiles without a
// problem under these options' log sources (so its matchers are left to be
// made on its first match), and the texts it needs (when `literals`).
struct KnownOfDocument {
  bool compiles = false;
  const KnownLiterals* literals = nullptr;
  // Whether the outcome is to keep what a shape of it needs.
  bool keepShape = false;
};

void LoadRuleDocument(const RuleNode& doc, const std::string& path, const LoadOptions& options,
                      DocumentOutcome* out, const KnownOfDocument& known = {});

}  // namespace detect
