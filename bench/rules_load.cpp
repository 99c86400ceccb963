// The time to load the whole rule set with every file parsed (goal: 0.5 s),
// and again from a warm rule cache (in a temporary folder of its own; goal:
// 4 ms on one processor, 2 ms on all), and
// the cost of matching a few everyday events against it. Prints each figure
// beside its goal; run by bench/rules_load.sh.
//
// Usage: rules_load [PATH...]  (default: the community's Windows rules)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdlib.h>
#include <system_error>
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
  char folder[] = "/tmp/rules_load_cache.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::printf("no temporary folder for the rule cache\n");
    return 2;
  }
  detect::RuleSet rules;
  detect::LoadReport report;
  // Best of five loads: with no cache, then from the cache the first of
  // them leaves.
  auto bestLoad = [&](const detect::LoadOptions& options, double* best) {
    *best = 1e9;
    for (int run = 0; run < 5; run++) {
      auto start = std::chrono::steady_clock::now();
      if (auto err = detect::RuleSet::Load(paths, options, &rules, &report)) {
        std::printf("%s\n", err.message().c_str());
        return false;
      }
      *best = std::min(*best, Seconds(start));
    }
    return true;
  };
  detect::LoadOptions cold;
  detect::LoadOptions warm;
  warm.cacheFolder = folder;
  double coldBest = 0;
  double warmBest = 0;
  bool ok = bestLoad(cold, &coldBest) && bestLoad(warm, &warmBest);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!ok) return 2;
  size_t skipped = 0;
  for (const auto& [reason, count] : report.skipped) skipped += count;
  std::printf("%-44s %8.3f s   goal 0.5 s\n", "rule set load, no cache (best of 5)", coldBest);
  // A warm load must be nearly free beside a dump of a small log: hunting
  // with every rule costs at most 1.25 times the dump alone.
  std::printf("%-44s %8.2f ms  goal 4 ms on one processor, 2 ms on all  (%zu files from the cache, %zu of them"
              " from their shapes)\n",
              "rule set load, warm cache (best of 5)", warmBest * 1e3, report.cachedFiles, report.shapedFiles);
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
