// The time to load the whole rule set (goal: 0.5 s), and the cost of
// matching a few everyday events against it. Prints each figure beside its
// goal; run by bench/rules_load.sh.
//
// Usage: rules_load [PATH...]  (default: the community's Windows rules)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "detect/match/event_view.h"
#include "detect/rules/rule_set.h"

namespace {

class Event : public detect::EventView {
 public:
  explicit Event(std::map<std::string, std::string> fields) : fields_(std::move(fields)) {}
  detect::FieldState Field(std::string_view name, detect::FieldValues* out) const override {
    out->clear();
    auto it = fields_.find(std::string(name));
    if (it == fields_.end()) return detect::FieldState::Absent;
    out->push_back(it->second);
    return detect::FieldState::Values;
  }
  bool AnyValue(bool (*fn)(void*, std::string_view), void* ctx) const override {
    for (const auto& [k, v] : fields_) {
      if (fn(ctx, v)) return true;
    }
    return false;
  }

 private:
  std::map<std::string, std::string> fields_;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    const std::string root = SIGMA_DIR;
    for (const char* sub : {"rules/windows", "rules-threat-hunting/windows", "rules-emerging-threats"}) {
      if (std::filesystem::is_directory(root + "/" + sub)) paths.push_back(root + "/" + sub);
    }
    if (paths.empty()) {
      std::printf("no rules under %s\n", root.c_str());
      return 0;
    }
  }
  double best = 1e9;
  detect::RuleSet rules;
  detect::LoadReport report;
  for (int run = 0; run < 5; run++) {
    auto start = std::chrono::steady_clock::now();
    if (auto err = detect::RuleSet::Load(paths, detect::LoadOptions(), &rules, &report)) {
      std::printf("%s\n", err.message().c_str());
      return 2;
    }
    best = std::min(best, Seconds(start));
  }
  size_t skipped = 0;
  for (const auto& [reason, count] : report.skipped) skipped += count;
  std::printf("%-44s %8.3f s   goal 0.5 s\n", "rule set load (best of 5)", best);
  std::printf("%-44s %8zu     (%zu skipped, %zu warnings)\n", "rules loaded", report.loaded, skipped,
              report.warnings.size());

  const Event process({{"EventID", "1"},
                       {"Image", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
                       {"CommandLine", "powershell.exe -nop -w hidden -c Get-Process"},
                       {"ParentImage", "C:\\Windows\\explorer.exe"},
                       {"User", "CORP\\alice"}});
  const Event logon({{"EventID", "4624"}, {"LogonType", "3"}, {"TargetUserName", "alice"}, {"IpAddress", "10.1.2.3"}});
  struct Probe {
    const char* name;
    const char* channel;
    int64_t id;
    const Event* event;
  };
  const Probe probes[] = {{"match: Sysmon process creation", "Microsoft-Windows-Sysmon/Operational", 1, &process},
                          {"match: Security logon", "Security", 4624, &logon}};
  std::vector<uint32_t> hits;
  for (const Probe& p : probes) {
    const int n = 2000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
      hits.clear();
      rules.Match(p.channel, p.id, *p.event, &hits);
    }
    std::printf("%-44s %8.1f us  (%zu hits)\n", p.name, Seconds(start) / n * 1e6, hits.size());
  }
  return 0;
}
