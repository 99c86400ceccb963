// What the rule set's tests share: rule texts written to a fresh folder,
// and an event made of named fields.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

#include "detect/match/event_view.h"
#include "detect/rules/rule_set.h"

namespace rule_test {

// A folder under the system's temporary one, removed with the object.
class RuleFolder {
 public:
  RuleFolder() {
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("rules_" + std::to_string(::getpid()) + "_" + std::string(info ? info->name() : "x") + "_" +
             std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~RuleFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Writes `text` to `name` (a path under the folder) and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// An event of named fields, each with values; `AnyValue` sees them all.
class Event : public detect::EventView {
 public:
  Event() = default;
  Event(std::initializer_list<std::pair<const std::string, std::vector<std::string>>> fields) : fields_(fields) {}
  explicit Event(std::map<std::string, std::vector<std::string>> fields) : fields_(std::move(fields)) {}
  detect::FieldState Field(std::string_view name, detect::FieldValues* out) const override {
    out->clear();
    auto it = fields_.find(std::string(name));
    if (it == fields_.end()) return detect::FieldState::Absent;
    if (it->second.empty()) return detect::FieldState::Null;
    for (const auto& v : it->second) out->push_back(v);
    return detect::FieldState::Values;
  }
  bool AnyValue(bool (*fn)(void* ctx, std::string_view text), void* ctx) const override {
    for (const auto& [name, values] : fields_) {
      for (const auto& v : values) {
        if (fn(ctx, v)) return true;
      }
    }
    return false;
  }

 private:
  std::map<std::string, std::vector<std::string>> fields_;
};

// A small mapping for the tests: three services, a category with two
// alternatives (the second with a rename), one whose alternatives overlap,
// every channel for the product.
inline const char kTestLogSources[] = R"(
services:
  security: Security
  system: System
  sysmon: Microsoft-Windows-Sysmon/Operational
categories:
  process_creation:
    - channel: Microsoft-Windows-Sysmon/Operational
      event_ids: [1]
    - channel: Security
      event_ids: [4688]
      renames:
        Image: NewProcessName
  twice:
    - channel: Security
      event_ids: [1]
    - channel: Security
products:
  windows:
    - {}
)";

inline const detect::LogSourceMap& TestLogSources() {
  static const detect::LogSourceMap map = [] {
    detect::LogSourceMap m;
    auto err = detect::LogSourceMap::Parse(kTestLogSources, "test mapping", &m);
    if (err) ADD_FAILURE() << err.message();
    return m;
  }();
  return map;
}

inline detect::LoadOptions TestOptions() {
  detect::LoadOptions o;
  o.logSources = &TestLogSources();
  return o;
}

}  // namespace rule_test
