/*
 * Feeds rule matches to the correlation engine and writes the lines it returns. With one input,
 * Add passes each match on at once; across files it stores a copy, and Finish sorts the copies by
 * time and replays them through KeptView. Add takes its rules from the calling thread's last
 * Detect, so it must run on that thread before the next one. No lock guards the shared lists.
 */
#include "tools/quarry/correlate.h"

#include <algorithm>

#include "detect/match/map_event_view.h"
#include "tools/common/hunt.h"

namespace quarry {

namespace {

// A kept match's fields, as the engine reads them.
class KeptView final : public detect::EventView {
 public:
  // Holds only a reference, so the kept match must outlive the view.
  explicit KeptView(const std::vector<std::pair<std::string, std::vector<std::string>>>& fields) : fields_(fields) {}
  detect::FieldState Field(std::string_view name, detect::FieldValues* out) const override {
    out->clear();
    for (const auto& [field, values] : fields_) {
      if (field != name) continue;
      // An empty value list stands for a field that is present but null; one not kept at all is
      // Absent.
      if (values.empty()) return detect::FieldState::Null;
      for (const std::string& v : values) out->push_back(v);
      return detect::FieldState::Values;
    }
    return detect::FieldState::Absent;
  }
  bool AnyValue(bool (*fn)(void*, std::string_view), void* ctx) const override {
    for (const auto& [field, values] : fields_) {
      for (const std::string& v : values) {
        if (fn(ctx, v)) return true;
      }
    }
    return false;
  }

 private:
  const std::vector<std::pair<std::string, std::vector<std::string>>>& fields_;
};

}  // namespace

void RunCorrelations::Add(const evtx::SableMap& event, std::string_view source) {
  const std::vector<uint32_t>& fed = tools::hunt.Fed();
  if (fed.empty()) return;
  const int64_t time = event.TimeCreated().UnixNanoWrapping();
  const auto recordID = static_cast<uint64_t>(event.EventRecordID());
  thread_local detect::MapEventView view;
  view.Reset(event);
  if (!acrossFiles_) {
    for (uint32_t rule : fed) tools::hunt.Correlations().OnMatch(rule, time, view, {source, recordID}, &lines_);
    Write();
    return;
  }
  // Consecutive events of one file share an entry: events from A, A, B get the indices 0, 0, 1.
  if (sources_.empty() || sources_.back() != source) sources_.emplace_back(source);
  Kept kept{time, 0, static_cast<uint32_t>(sources_.size() - 1), recordID, {}};
  detect::FieldValues values;
  for (const std::string& name : tools::hunt.CorrelationFields()) {
    const detect::FieldState state = view.Field(name, &values);
    if (state == detect::FieldState::Absent) continue;
    kept.fields.emplace_back(name, std::vector<std::string>(values.begin(), values.end()));
  }
  // One copy per rule, since each match is replayed on its own.
  for (uint32_t rule : fed) {
    kept.rule = rule;
    kept_.push_back(kept);
  }
}

void RunCorrelations::Finish() {
  // Equal times keep the order the files and their records came in.
  std::stable_sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.time < b.time; });
  for (const Kept& k : kept_) {
    const KeptView view(k.fields);
    tools::hunt.Correlations().OnMatch(k.rule, k.time, view, {sources_[k.source], k.recordID}, &lines_);
  }
  kept_.clear();
  // Must follow the replay, as it closes the windows still open.
  tools::hunt.Correlations().Finish(&lines_);
  Write();
}

void RunCorrelations::Write() {
  if (lines_.empty()) return;
  out_.WriteLines(lines_);
  lines_.clear();
}

}  // namespace quarry
