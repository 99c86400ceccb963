// Helpers of the correlation tests: a rule document parsed from YAML text,
// an event view over a few fields, and times from a fixed start.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "detect/correlation/correlation_rule.h"
#include "detect/match/event_view.h"

namespace detect::correlation_testing {

// 2016-07-08T18:12:51Z.
inline constexpr int64_t kStart = 1468001571LL * 1'000'000'000LL;
// Gives an absolute time in nanoseconds, not a duration: Seconds(10) is ten seconds after kStart,
// and a negative s falls before it.
inline constexpr int64_t Seconds(int64_t s) { return kStart + s * 1'000'000'000LL; }

// Malformed YAML makes YAML::Load throw, so the returned Error covers just text that loads. The
// fixed path is what tests expect in RuleInfo::path.
inline errors::Error ParseText(const std::string& yaml, std::unique_ptr<CorrelationRule>* out) {
  return ParseCorrelationDocument(YAML::Load(yaml), "rules/test.yml", out);
}

class FakeEvent : public EventView {
 public:
  FakeEvent(std::initializer_list<std::pair<const std::string, std::vector<std::string>>> fields) : fields_(fields) {}
  FieldState Field(std::string_view name, FieldValues* out) const override {
    // Cleared first, so Absent and Null leave no values from an earlier call.
    out->clear();
    auto it = fields_.find(std::string(name));
    if (it == fields_.end()) return FieldState::Absent;
    // A field listed with no values stands for null, while an unlisted name is absent.
    if (it->second.empty()) return FieldState::Null;
    for (const std::string& v : it->second) out->push_back(v);
    return FieldState::Values;
  }
  // Stops at the first value fn accepts; an event without values gives false.
  bool AnyValue(bool (*fn)(void* ctx, std::string_view text), void* ctx) const override {
    for (const auto& [name, values] : fields_) {
      for (const std::string& v : values) {
        if (fn(ctx, v)) return true;
      }
    }
    return false;
  }

 private:
  std::map<std::string, std::vector<std::string>> fields_;
};

}  // namespace detect::correlation_testing
