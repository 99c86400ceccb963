// Correlations run over the matches of the base rules: the programs match
// each event against the rule set, then hand every match, in event time
// order, to one CorrelationEngine, which appends a JSON line for each
// correlation that fires.
//
// How windows open and close. Each correlation keeps its state per group
// (the values of its group-by fields; an event that lacks one of them, or
// has it empty of value, is not counted by that correlation). A window is
// `timespan` long and holds both its ends: events at t and t + timespan are
// in one window.
//  - A condition of lower bounds only (gt, gte, and the temporal types
//    without a condition, which ask for every rule) slides: at each match
//    the window is the timespan that ends at the match's time, so events
//    older than time - timespan fall out of it; the condition is tried at
//    once, and when it holds the correlation fires at that match. No fixed
//    boundary can split a run of events.
//  - A condition with an upper bound (lt, lte, eq, neq, alone or in a
//    range) needs the final count, so its window is fixed: the first match
//    of a group opens it, it lasts timespan, and it closes when a later
//    match (of any rule), AdvanceTo or Finish goes past its end; the
//    condition is tried once, on the closed window.
// After a firing, or a closing, the group starts afresh: its events are
// not counted again, and its next match opens a new window. A group with
// nothing left in its window is dropped, so memory is bounded by what
// the time spans hold, not by the length of the log.
// What is counted: event_count counts matches; value_count the distinct
// values of its field (several fields: distinct combinations; an event
// without the field is not counted); temporal the distinct rules matched;
// temporal_ordered how many of its rules, from the first, matched one
// after another in the order listed. Matches are taken in the order given:
// a match whose time is before the one given before it counts at that
// earlier match's time.
//
// References. A correlation's rule reference names a base rule (by id or
// name, through the resolver), else another correlation of the same set
// (its id, then its name): such a correlation's firings are the matches of
// the one that names it, each at the time of the firing's last event, with
// the firing's group-by fields as the event's fields and its events as
// the events it brings to the line. A
// correlation that names an unknown rule, one left out, itself, or a loop
// of correlations is left out with a warning.
//
// The line (see correlation_line.h) names the events that made it fire,
// each once, in time order, the latest 100 when there are more; `count`,
// `first` and `last` are over all of them.
//
// generate. A base rule or correlation named by a correlation prints its
// own matches only when one of the correlations naming it says
// `generate: true`; one named by none prints them as always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/correlation/correlation_rule.h"
#include "detect/match/event_view.h"
#include "detect/rules/rule_set.h"

namespace detect {

// The event a firing's line names: its file or source, as the program
// prints it, and its EventRecordID.
struct EventRef {
  std::string_view source;
  uint64_t recordID = 0;
};

// What a program learns of a firing that writes a line, beside the line:
// for its own log lines and counts.
struct Firing {
  const CorrelationRule* correlation = nullptr;
  int64_t count = 0;
  int64_t first = 0;  // UTC nanoseconds since 1970
  int64_t last = 0;
  // The group-by fields, as written, with the group's values.
  std::vector<std::pair<std::string, std::vector<std::string>>> group;
};

// Finds the base rule a reference names (by rule id or name); false when
// there is none.
using BaseRuleResolver = std::function<bool(std::string_view reference, uint32_t* baseRule)>;

// One engine follows one stream of matches in time order, on one thread.
class CorrelationEngine {
 public:
  // `correlations` must outlive the engine; `baseRuleCount` is the number
  // of base rules (indexes below it). One line per correlation left out
  // goes to `warnings` ("<path>: correlation \"<title>\" ...").
  CorrelationEngine(std::vector<const CorrelationRule*> correlations, size_t baseRuleCount,
                    const BaseRuleResolver& resolve, std::vector<std::string>* warnings);
  ~CorrelationEngine();
  CorrelationEngine(CorrelationEngine&&) noexcept;
  CorrelationEngine& operator=(CorrelationEngine&&) noexcept;

  // How many correlations run (those not left out).
  size_t size() const;
  // Whether matches of the base rule feed any correlation; the programs
  // need not call OnMatch for the others (though such a call still moves
  // time on, as AdvanceTo does).
  bool Reads(uint32_t baseRule) const;
  // Whether the base rule's own matches are printed (see generate above).
  bool PrintsOwnMatches(uint32_t baseRule) const;

  // One match of base rule `baseRule` on `event`, whose time is
  // `timeNanos` (UTC nanoseconds since 1970). The event view and the
  // source text need only live during the call. Appends one line, ending
  // in a newline, per firing; returns how many.
  size_t OnMatch(uint32_t baseRule, int64_t timeNanos, const EventView& event, const EventRef& ref,
                 std::string* out);
  // Closes the fixed windows that ended before `timeNanos` (a program that
  // follows a live log calls it as time passes without matches).
  size_t AdvanceTo(int64_t timeNanos, std::string* out);
  // The end of the input: tries every open fixed window as though it had
  // closed, then forgets all state (the engine may start on another stream).
  size_t Finish(std::string* out);

  // From now on each firing that writes a line is also added to
  // `firings` (null: no longer); the program empties it as it likes.
  void RecordFirings(std::vector<Firing>* firings);

  // Groups held, over all correlations (for tests and statistics).
  size_t OpenGroups() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An engine for the correlations of a loaded rule set, whose references
// name its rules by id or by name (`RuleSet::Info`).
CorrelationEngine MakeCorrelationEngine(const RuleSet& rules, std::vector<std::string>* warnings);

}  // namespace detect
