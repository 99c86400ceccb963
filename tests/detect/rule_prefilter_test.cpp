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
#include "evtx/pipeline/chunk_stream.h"
#include "evtx/render/render_plan.h"
#include "log/log.h"

namespace {

std::vector<std::string> Logs() {
  std::vector<std::string> logs;
  for (const std::string& root : {std::string(EVTX_SAMPLES_DIR), std::string(SIGMA_DIR) + "/regression_data"}) {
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
      if (rules.Needs(channel, eventID) != detect::Need::Text) continue;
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

// Where a plan fixes an event's text, its values searched apart from the
// fixed text lose nothing: every value of the event stands whole in one or
// the other.
class ValuesApart final : public evtx::EventTextMaker {
 public:
  void Add(evtx::DecodedEvent& event, evtx::ChunkText&) override {
    if (event.fragment() == nullptr) return;
    evtx::EventOnDemand on;
    if (!on.Begin(*event.fragment(), *event.chunk(), event.recordID())) return;
    std::string values;
    std::string_view fixed;
    std::atomic<uint64_t>* note = nullptr;
    if (!on.AppendValueTexts(values, &fixed, &note)) return;
    ++checked;
    view.Reset(on.Map());
    struct Texts {
      std::string_view fixed, values;
      std::vector<std::string>* missing;
    } texts{fixed, values, &missing};
    view.AnyValue(
        [](void* ctx, std::string_view text) {
          auto* t = static_cast<Texts*>(ctx);
          std::string json;
          evtx::AppendJSONString(json, text);
          const std::string_view escaped = std::string_view(json).substr(1, json.size() - 2);
          if (t->fixed.find(escaped) == std::string_view::npos && t->values.find(escaped) == std::string_view::npos) {
            t->missing->push_back(std::string(text));
          }
          return false;
        },
        &texts);
  }
  size_t checked = 0;
  std::vector<std::string> missing;
  detect::MapEventView view;
};

TEST(RulePrefilter, ValuesSearchedApartFromTheFixedTextAreAllThere) {
  std::vector<std::string> logs;
  for (const std::string& log : Logs()) {
    if (log.rfind(EVTX_SAMPLES_DIR, 0) == 0) logs.push_back(log);
  }
  if (logs.empty()) GTEST_SKIP() << "no samples at " << EVTX_SAMPLES_DIR;
  evtx::RenderInWorkers = false;
  const int quiet = open("/dev/null", O_WRONLY);
  logging::SetOutputFd(quiet);
  ValuesApart maker;
  {
    evtx::ChunkStream stream(logs, maker, 1);
    evtx::ChunkStream::Piece piece;
    while (stream.Next(&piece)) {
    }
  }
  logging::SetOutputFd(STDERR_FILENO);
  close(quiet);
  EXPECT_GT(maker.checked, 1000u);
  EXPECT_TRUE(maker.missing.empty()) << maker.missing.size() << " values missing, the first: " << maker.missing[0];
}

}  // namespace
