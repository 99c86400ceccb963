// The community's Windows rules, when the shared folder has them: they load
// without a crash, nearly all of them, and the index agrees with trying
// every rule on a few common events.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "detect/rules/rule_set.h"
#include "tests/detect/rule_test_support.h"

namespace {

// Has two independent parts: the share of rules that load, then the agreement of two ways of
// matching on the loaded set.
TEST(RuleSharedSet, NearlyEveryWindowsRuleLoads) {
  const std::string root = SIGMA_DIR;
  std::vector<std::string> paths;
  for (const char* sub : {"rules/windows", "rules-threat-hunting/windows", "rules-emerging-threats"}) {
    if (std::filesystem::is_directory(root + "/" + sub)) paths.push_back(root + "/" + sub);
  }
  if (paths.empty()) GTEST_SKIP() << "no Sigma rules under " << root;

  detect::RuleSet rules;
  detect::LoadReport report;
  auto start = std::chrono::steady_clock::now();
  // The error is kept and checked only after the clock is read, so the time covers the load alone.
  auto err = detect::RuleSet::Load(paths, detect::LoadOptions(), &rules, &report);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(err) << err.message();

  // The base for the percentage: loaded rules, one for each warning, and the skipped ones except
  // those for another product. With 1960 loaded, 30 warnings and 10 other skips it is 2000.
  size_t windows = report.loaded + report.warnings.size();
  for (const auto& [reason, count] : report.skipped) {
    // Compared by exact text, so rewording this reason in the loader would count those rules as
    // Windows ones and lower the share.
    if (reason != "other product") windows += count;
  }
  std::printf("loaded %zu of %zu Windows rules in %.3f s (%zu warnings, %zu correlations)\n", report.loaded,
              windows, seconds, report.warnings.size(), rules.Correlations().size());
  for (const auto& [reason, count] : report.skipped) std::printf("  skipped %zu: %s\n", count, reason.c_str());
  for (size_t i = 0; i < report.warnings.size() && i < 20; i++) std::printf("  %s\n", report.warnings[i].c_str());
  EXPECT_EQ(rules.size(), report.loaded);
  // Whole-number form of at least 98 percent: for 2000 rules, 1960 loaded passes (196000 against
  // 196000) and 1959 fails.
  EXPECT_GE(report.loaded * 100, windows * 98);

  // A few everyday events against the whole set.
  using Fields = std::map<std::string, std::vector<std::string>>;
  // The id is passed to the matcher as a number and also repeated as an EventID field, because
  // rules that name EventID look it up through the event.
  struct Probe {
    const char* channel;
    int64_t id;
    Fields fields;
  };
  const char* sysmon = "Microsoft-Windows-Sysmon/Operational";
  const std::vector<Probe> probes = {
      {sysmon, 1,
       {{"EventID", {"1"}},
        {"Image", {"C:\\Windows\\System32\\cmd.exe"}},
        {"CommandLine", {"cmd.exe /c whoami /all"}},
        {"ParentImage", {"C:\\Windows\\explorer.exe"}},
        {"OriginalFileName", {"Cmd.Exe"}}}},
      {sysmon, 1,
       {{"EventID", {"1"}},
        {"Image", {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"}},
        {"CommandLine", {"powershell -enc SQBFAFgA -nop -w hidden"}},
        {"ParentImage", {"C:\\Windows\\System32\\wscript.exe"}}}},
      {"Security", 4688,
       {{"EventID", {"4688"}},
        {"NewProcessName", {"C:\\Windows\\System32\\whoami.exe"}},
        {"CommandLine", {"whoami /priv"}}}},
      {"Security", 4624, {{"EventID", {"4624"}}, {"LogonType", {"3"}}, {"TargetUserName", {"ANONYMOUS LOGON"}}}},
      {"Security", 1102, {{"EventID", {"1102"}}}},
      {"System", 7045,
       {{"EventID", {"7045"}},
        {"ImagePath", {"%COMSPEC% /c echo x > \\\\.\\pipe\\x"}},
        {"ServiceName", {"evil"}},
        {"Provider_Name", {"Service Control Manager"}}}},
      {"System", 104, {{"EventID", {"104"}}, {"Provider_Name", {"Microsoft-Windows-Eventlog"}}}},
  };
  size_t hitsSeen = 0;
  for (const Probe& p : probes) {
    rule_test::Event event(p.fields);
    // Fresh lists for each probe, so hits from an earlier event cannot leak into the comparison.
    std::vector<uint32_t> indexed, every;
    rules.Match(p.channel, p.id, event, &indexed);
    rules.MatchEveryRule(p.channel, p.id, event, &every);
    // Vector equality covers order and duplicates too, so both calls must report the same indices
    // in the same sequence.
    EXPECT_EQ(indexed, every) << p.channel << " " << p.id;
    // Only printed, as a hint of how much the comparison exercised: two empty lists also agree.
    hitsSeen += indexed.size();
  }
  std::printf("%zu hits on %zu probe events\n", hitsSeen, probes.size());
}

}  // namespace
