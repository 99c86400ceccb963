// The community's regression cases, when the shared folder has them: each
// case's events (its JSON form, read through yaml-cpp) are matched against
// the whole rule set, and the case's rule must be among the hits of at least
// one of them. (A case's match count is printed beside ours where they
// differ: some cases count fewer events than their rule's text matches.)
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "detect/rules/rule_set.h"

namespace {

namespace fs = std::filesystem;

// An event from its JSON form: EventData's (or UserData's) fields, then
// the System fields under the names rules use for them.
class JsonEvent : public detect::EventView {
 public:
  // Flattens the event once, so later lookups touch only the two maps and never the YAML tree.
  // UserData nests its fields one level deeper than EventData, under a wrapping element, so
  // Collect runs on each child of it.
  explicit JsonEvent(const YAML::Node& event) {
    YAML::Node system = event["System"];
    for (const auto& kv : system) {
      std::string name = kv.first.Scalar();
      const YAML::Node& v = kv.second;
      if (v.IsScalar()) {
        system_[name] = v.Scalar();
      } else if (v.IsMap() && v["#attributes"]) {
        for (const auto& attr : v["#attributes"]) {
          std::string a = attr.first.Scalar();
          // Provider's attributes get a prefix, so Name is stored as Provider_Name. An attribute
          // of TimeCreated takes the element's own name, and others keep theirs bare: ProcessID on
          // Execution becomes ProcessID.
          std::string key = name == "Provider" ? "Provider_" + a : name == "TimeCreated" ? "TimeCreated" : a;
          if (attr.second.IsScalar()) system_[key] = attr.second.Scalar();
        }
        // An element can carry both attributes and text. An EventID with a Qualifiers attribute
        // and text 7045 yields two entries, Qualifiers and EventID.
        if (v["#text"] && v["#text"].IsScalar()) system_[name] = v["#text"].Scalar();
      }
    }
    Collect(event["EventData"]);
    YAML::Node user = event["UserData"];
    if (user && user.IsMap()) {
      for (const auto& kv : user) Collect(kv.second);
    }
  }
  // Reads System entries only, and gives an empty string for a missing one.
  std::string Text(const std::string& name) const {
    auto it = system_.find(name);
    return it == system_.end() ? "" : it->second;
  }
  detect::FieldState Field(std::string_view name, detect::FieldValues* out) const override {
    out->clear();
    std::string key(name);
    // Payload fields win over System entries of the same name, except for EventID: a payload field
    // with that name must not hide the event's real number.
    if (key != "EventID") {
      auto it = data_.find(key);
      if (it != data_.end()) {
        // A null field is present without a value, which a rule can tell apart from an absent one.
        // Falling through to system_ here would lose that difference.
        if (!it->second) return detect::FieldState::Null;
        for (const auto& v : *it->second) out->push_back(v);
        return detect::FieldState::Values;
      }
    }
    auto it = system_.find(key);
    if (it == system_.end()) return detect::FieldState::Absent;
    out->push_back(it->second);
    return detect::FieldState::Values;
  }
  // Stops at the first text fn accepts. Null fields have no text to offer and are passed over.
  bool AnyValue(bool (*fn)(void*, std::string_view), void* ctx) const override {
    for (const auto& [k, v] : system_) {
      if (fn(ctx, v)) return true;
    }
    for (const auto& [k, values] : data_) {
      if (!values) continue;
      for (const auto& v : *values) {
        if (fn(ctx, v)) return true;
      }
    }
    return false;
  }

 private:
  // Merges one mapping into data_, where a repeated name keeps its last value. A scalar becomes a
  // list of one, a sequence keeps its scalar elements only, and a nested mapping is dropped.
  void Collect(const YAML::Node& fields) {
    if (!fields || !fields.IsMap()) return;
    for (const auto& kv : fields) {
      std::string name = kv.first.Scalar();
      if (name == "#attributes") continue;
      const YAML::Node& v = kv.second;
      if (v.IsNull()) {
        data_[name] = std::nullopt;
      } else if (v.IsScalar()) {
        data_[name] = std::vector<std::string>{v.Scalar()};
      } else if (v.IsSequence()) {
        std::vector<std::string> list;
        for (const auto& e : v) {
          if (e.IsScalar()) list.push_back(e.Scalar());
        }
        data_[name] = list;
      }
    }
  }
  std::map<std::string, std::string> system_;
  // nullopt stands for a JSON null. An empty list is different: Field reports it as Values with
  // nothing in out.
  std::map<std::string, std::optional<std::vector<std::string>>> data_;
};

// The top-level objects of a file that holds one or several in a row.
std::vector<std::string> JsonObjects(const std::string& text) {
  std::vector<std::string> out;
  int depth = 0;
  bool inString = false, escaped = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (inString) {
      // An escape covers exactly one character. In "C:\\" the second backslash clears the flag, so
      // the quote after it closes the string, while in "\"}" the escaped quote does not.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    // Braces count only outside strings. For {"a":{}} the depth runs 1, 2, 1, 0, so the inner pair
    // cuts nothing and the whole text is pushed once. An object left unclosed is not returned.
    if (c == '"') inString = true;
    else if (c == '{' && depth++ == 0) start = i;
    else if (c == '}' && --depth == 0) out.push_back(text.substr(start, i - start + 1));
  }
  return out;
}

TEST(RuleRegression, EachCasesRuleMatchesItsEvents) {
  const std::string root = SIGMA_DIR;
  const std::string cases = root + "/regression_data";
  if (!fs::is_directory(cases)) GTEST_SKIP() << "no regression cases under " << root;
  std::vector<std::string> paths;
  for (const char* sub : {"rules/windows", "rules-threat-hunting/windows", "rules-emerging-threats"}) {
    if (fs::is_directory(root + "/" + sub)) paths.push_back(root + "/" + sub);
  }
  detect::RuleSet rules;
  detect::LoadReport report;
  ASSERT_FALSE(detect::RuleSet::Load(paths, detect::LoadOptions(), &rules, &report));
  // Match reports rules by their index in the set, so each case's id has to be turned into that
  // index before hits can be compared.
  std::map<std::string, uint32_t> byId;
  for (uint32_t i = 0; i < rules.size(); i++) byId[rules.Info(i).id] = i;

  size_t tried = 0, passed = 0;
  std::vector<std::string> failures;
  for (const auto& entry : fs::recursive_directory_iterator(cases)) {
    if (entry.path().filename() != "info.yml") continue;
    YAML::Node info = YAML::LoadFile(entry.path().string());
    std::string id = info["rule_metadata"][0]["id"].as<std::string>();
    auto rule = byId.find(id);
    fs::path json = entry.path().parent_path() / (id + ".json");
    if (rule == byId.end() || !fs::exists(json)) continue;  // another product, or no events
    // A case without a match_count expects one event, and with several entries the last count
    // given wins. The number affects only the printed note, not the result.
    int want = 1;
    for (const auto& t : info["regression_tests_info"]) {
      if (t["match_count"]) want = t["match_count"].as<int>();
    }
    std::ifstream in(json);
    std::stringstream text;
    text << in.rdbuf();
    int got = 0;
    std::vector<uint32_t> hits;
    for (const std::string& object : JsonObjects(text.str())) {
      JsonEvent event(YAML::Load(object)["Event"]);
      hits.clear();
      // The event needs a numeric EventID under System: on an empty text std::stoll throws, which
      // fails the whole test.
      rules.Match(event.Text("Channel"), std::stoll(event.Text("EventID")), event, &hits);
      // Counts events, not hits, so other rules matching the same event change nothing.
      if (std::find(hits.begin(), hits.end(), rule->second) != hits.end()) got++;
    }
    tried++;
    std::string name = entry.path().parent_path().filename().string();
    if (got > 0) {
      passed++;
      if (got != want) std::printf("  %s: %d events match, the case says %d\n", name.c_str(), got, want);
    } else {
      failures.push_back(name + ": no event matches");
    }
  }
  std::printf("%zu of %zu regression cases match as they should\n", passed, tried);
  for (const auto& f : failures) std::printf("  %s\n", f.c_str());
  // Without this, a folder where every case was skipped would pass with an empty failure list.
  EXPECT_GT(tried, 0u);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
