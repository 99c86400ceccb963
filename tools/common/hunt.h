// Hunting with rules (-rules), for both programs: the run's rule set,
// loaded once before any thread starts, the detections it makes of events,
// their lines, and what the run reports of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "detect/correlation/correlation_engine.h"
#include "detect/rules/rule_marks.h"
#include "detect/rules/rule_set.h"
#include "errors/error.h"
#include "evtx/map/leaf_values.h"
#include "evtx/map/sable.h"

namespace tools {

class Hunt {
 public:
  // Loads the rules of `paths` (none: stays inactive), of `level` or above
  // (empty: all), with the log source mapping of the file `mapping`
  // (empty: the built-in one). An error (a path that does not exist, no
  // rule at all, a level or mapping that does not read) ends the run
  // before any log is read. Bad rules are warned about as they load.
  errors::Error Load(const std::vector<std::string>& paths, const std::string& level, const std::string& mapping);
  bool Active() const { return active_; }

  // What an event of this channel and event id must be made into before
  // the rules can tell (see detect::Need: most events of a log need
  // nothing, or only their text), with the search for the texts of the
  // rules that need them (see detect::RuleSet::TextSearchFor; none when no
  // such rule may match), asked once per channel and event id on each
  // thread: a log's events come in runs of a few of them.
  struct EventRules {
    detect::Need need = detect::Need::Nothing;
    const detect::TextSearch* search = nullptr;
  };
  EventRules RulesFor(std::string_view channel, int64_t eventID) const;
  // The rules that match the event, in load order, counted as detections,
  // less those that only feed correlations (whose own matches are not
  // printed); valid until the thread's next call.
  // `textChecked`: the event's JSON text has been through TextMayMatch
  // already; otherwise the text is made here and tried first when it may
  // settle the event.
  const std::vector<uint32_t>& Detect(const evtx::SableMap& event);
  // `textFound`: of the rules that need text, those whose texts the
  // event's JSON text holds (RulesFor's search marks them); the others are
  // not tried.
  const std::vector<uint32_t>& Detect(std::string_view channel, int64_t eventID, const evtx::SableMap& event,
                                      bool textChecked = false, const detect::RuleMarks* textFound = nullptr);
  // The same for an event that RulesFor says a rule may match, whose text
  // has been checked, read from a map
  // whose leaves stand for the values `leaves` gives (see
  // evtx::EventOnDemand::PlannedMap).
  const std::vector<uint32_t>& Detect(std::string_view channel, int64_t eventID, const evtx::SableMap& event,
                                      const evtx::LeafValues& leaves, const detect::RuleMarks* textFound);

  // Correlations, when the rules hold any that run: the rules of the
  // thread's last Detect whose matches feed them (ClearFed empties the
  // list for an event not looked at), the fields they read, the engine.
  bool Correlating() const { return engine_ != nullptr; }
  const std::vector<uint32_t>& Fed() const;
  void ClearFed();
  const std::vector<std::string>& CorrelationFields() const { return correlationFields_; }
  detect::CorrelationEngine& Correlations() { return *engine_; }

  // Counts a firing that wrote a line (the program that reports firings
  // calls it); may be called from any thread.
  void CountFiring(const detect::Firing& firing);
  uint64_t Firings() const;
  // "Level,Title,Id,Count" and one row per correlation that fired, in the
  // order of Table.
  std::string CorrelationTable() const;

  // Appends one line per rule of `hits`: `line` (what printing the event
  // writes, an optional prefix and its JSON object) with the rule's key
  // first in the object.
  void AppendDetections(const std::vector<uint32_t>& hits, std::string_view line, std::string& out) const;
  // Gives the event its rule's key, for a collector.
  void AddRuleKey(evtx::SableMap& event, uint32_t rule) const;

  // "Level,Title,Id,Count" and one row per rule that matched: most severe
  // first, then by count (descending), then by title.
  std::string Table() const;
  const detect::RuleInfo& Info(uint32_t rule) const { return rules_.Info(rule); }
  uint64_t Count(uint32_t rule) const { return counts_[rule].load(std::memory_order_relaxed); }
  uint64_t Detections() const;

  // The end line on standard error: rules loaded and skipped, detections
  // by level, events that matched.
  std::string EndLine() const;

 private:
  // Detect's rest, once the thread's view holds the event.
  const std::vector<uint32_t>& Matched(std::string_view channel, int64_t eventID, const detect::RuleMarks* textFound);

  bool active_ = false;
  // Distinct for each load of any hunt, never 0: what a thread remembers of
  // RulesFor is for this one.
  uint64_t loadNumber_ = 0;
  detect::RuleSet rules_;
  detect::LoadReport report_;
  // Per rule: `{"@rule":{...}` as it opens a detection's JSON, made on the
  // rule's first detection (by whichever thread comes first).
  const std::string& KeyText(uint32_t rule) const;
  mutable std::vector<std::string> keyText_;
  std::unique_ptr<std::once_flag[]> keyMade_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;
  std::atomic<uint64_t> matchedEvents_{0};
  std::unique_ptr<detect::CorrelationEngine> engine_;
  std::vector<std::string> correlationFields_;
  // Per correlation of the rule set, in its order: the firings counted.
  std::unique_ptr<std::atomic<uint64_t>[]> firingCounts_;
};

// The run's rules (inactive without -rules). Never destroyed: freeing
// thousands of compiled rules at exit would only cost the run's end time.
extern Hunt& hunt;

}  // namespace tools
