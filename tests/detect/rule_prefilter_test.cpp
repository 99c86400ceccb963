// The texts rules need in an event's JSON form never pass over an event a
// rule matches: every event of the shared samples and of the rule set's
// regression logs, matched against every shared Windows rule, each match
// found in the event's text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "detect/match/map_event_view.h"
#include "detect/rules/rule_set.h"
#include "evtx/core/settings.h"
#include "evtx/format/file.h"
#include "log/log.h"

namespace {

std::vector<std::string> Logs() {
  std::vector<std::string> logs;
  for (const std::string root : {std::string(EVTX_SAMPLES_DIR), std::string(SIGMA_DIR) + "/regression_data"}) {
    if (!std::filesystem::is_directory(root)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().extension() == ".evtx") logs.push_back(e.path().string());
    }
  }
  std::sort(logs.begin(), logs.end());
  return logs;
}

TEST(RulePrefilter, NeverPassesOverAnEventARuleMatches) {
  const std::string sigma = SIGMA_DIR;
  if (!std::filesystem::is_directory(sigma + "/rules/windows")) GTEST_SKIP() << "no rule set at " << sigma;
  detect::RuleSet rules;
  detect::LoadReport report;
  ASSERT_FALSE(detect::RuleSet::Load({sigma + "/rules/windows", sigma + "/rules-threat-hunting/windows",
                                      sigma + "/rules-emerging-threats"},
                                     {}, &rules, &report));
  evtx::RenderInWorkers = false;
  // The damaged samples' warnings are not what this test is about.
  const int quiet = open("/dev/null", O_WRONLY);
  logging::SetOutputFd(quiet);
  detect::MapEventView view;
  std::vector<uint32_t> hits;
  size_t matched = 0, settledByText = 0;
  for (const std::string& log : Logs()) {
    auto [file, err] = evtx::OpenDirty(log);
    if (err) continue;
    auto events = file->FastEvents();
    while (auto event = events->Recv()) {
      const evtx::SableMap& map = **event;
      const std::string channel = map.Channel();
      const int64_t eventID = map.EventID();
      hits.clear();
      view.Reset(map);
      rules.Match(channel, eventID, view, &hits);
      if (hits.empty()) continue;
      ++matched;
      if (!rules.NeedsOnlyText(channel, eventID)) continue;
      ++settledByText;
      EXPECT_TRUE(rules.TextMayMatch(channel, eventID, evtx::ToJSON(map)))
          << log << " record " << map.EventRecordID() << ": rule " << rules.Info(hits[0]).id;
    }
  }
  logging::SetOutputFd(STDERR_FILENO);
  close(quiet);
  if (matched == 0) GTEST_SKIP() << "no sample log matched a rule";
  EXPECT_GT(settledByText, 0u);
}

}  // namespace
