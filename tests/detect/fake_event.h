// A small event for detection tests: fields by name with their values (a
// list, or null), and the unnamed values keywords also search.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/match/event_view.h"

namespace detect_test {

class FakeEvent : public detect::EventView {
 public:
  FakeEvent() = default;
  // Fields with one value each: FakeEvent{{"Image", "C:\\x.exe"}, ...}.
  FakeEvent(std::initializer_list<std::pair<std::string, std::string>> fields) {
    for (const auto& [name, value] : fields) Set(name, {value});
  }

  FakeEvent& Set(const std::string& name, std::vector<std::string> values) {
    fields_[name] = std::move(values);
    return *this;
  }
  FakeEvent& SetNull(const std::string& name) {
    fields_[name] = std::nullopt;
    return *this;
  }
  // A value no field names (keywords find it).
  FakeEvent& AddUnnamed(std::string value) {
    unnamed_.push_back(std::move(value));
    return *this;
  }

  detect::FieldState Field(std::string_view name, detect::FieldValues* out) const override {
    out->clear();
    auto it = fields_.find(std::string(name));
    if (it == fields_.end()) return detect::FieldState::Absent;
    if (!it->second) return detect::FieldState::Null;
    for (const auto& v : *it->second) out->push_back(v);
    return detect::FieldState::Values;
  }

  bool AnyValue(bool (*fn)(void* ctx, std::string_view text), void* ctx) const override {
    for (const auto& [name, values] : fields_) {
      if (!values) continue;
      for (const auto& v : *values) {
        if (fn(ctx, v)) return true;
      }
    }
    for (const auto& v : unnamed_) {
      if (fn(ctx, v)) return true;
    }
    return false;
  }

 private:
  std::map<std::string, std::optional<std::vector<std::string>>> fields_;
  std::vector<std::string> unnamed_;
};

}  // namespace detect_test
