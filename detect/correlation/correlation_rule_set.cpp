// The engine for a loaded rule set. Apart from the engine itself, so that
// a program or test that builds an engine from its own list of rules needs
// nothing of the rule loader.
#include <unordered_map>

#include "detect/correlation/correlation_engine.h"

namespace detect {

CorrelationEngine MakeCorrelationEngine(const RuleSet& rules, std::vector<std::string>* warnings) {
  std::vector<const CorrelationRule*> correlations;
  for (const auto& c : rules.Correlations()) correlations.push_back(c.get());
  // A reference is a rule's id first, then its name.
  auto ids = std::make_shared<std::unordered_map<std::string, uint32_t>>();
  auto names = std::make_shared<std::unordered_map<std::string, uint32_t>>();
  for (size_t i = 0; i < rules.size(); ++i) {
    const RuleInfo& info = rules.Info(i);
    if (!info.id.empty()) ids->emplace(info.id, static_cast<uint32_t>(i));
    if (!info.name.empty()) names->emplace(info.name, static_cast<uint32_t>(i));
  }
  BaseRuleResolver resolve = [ids, names](std::string_view ref, uint32_t* rule) {
    const std::string key(ref);
    if (auto it = ids->find(key); it != ids->end()) {
      *rule = it->second;
      return true;
    }
    if (auto it = names->find(key); it != names->end()) {
      *rule = it->second;
      return true;
    }
    return false;
  };
  return CorrelationEngine(std::move(correlations), rules.size(), resolve, warnings);
}

}  // namespace detect
