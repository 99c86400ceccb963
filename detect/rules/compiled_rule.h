// A rule compiled for matching: its condition once, and its selections
// once for each place its log source's events are found (each alternative
// has its own field renames, so its own compiled items).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detect/logsource/logsource_map.h"
#include "detect/match/event_view.h"
#include "detect/match/item_matcher.h"
#include "detect/rules/condition.h"
#include "detect/rules/detection.h"
#include "detect/rules/rule_set.h"

namespace detect {

class CompiledSelection {
 public:
  // Any group whose items all match.
  bool Match(const EventView& event) const {
    for (const auto& group : groups_) {
      bool all = true;
      for (const auto& item : group) {
        if (!item->Match(event)) {
          all = false;
          break;
        }
      }
      if (all) return true;
    }
    return false;
  }

 private:
  friend struct RuleCompiler;
  // Shared between alternatives that resolve an item to the same fields.
  std::vector<std::vector<std::shared_ptr<const ItemMatcher>>> groups_;
};

struct CompiledAlternative {
  std::string channel;             // folded to lower case
  std::vector<int64_t> eventIds;   // the log source's own; empty: any
  std::vector<CompiledSelection> selections;
  // The event ids an event must have for the rule to match here (the
  // log source's, narrowed by literal EventID items of the detection);
  // anyEventId when nothing pins them.
  bool anyEventId = true;
  std::vector<int64_t> keyIds;
};

class CompiledRule {
 public:
  RuleInfo info;
  Condition condition;
  std::vector<CompiledAlternative> alternatives;
  // When `needsText`, every event the rule matches holds one of `texts` in
  // its JSON form (see required_literals.h).
  bool needsText = false;
  std::vector<std::string> texts;

  // Whether the detection holds for an event of the alternative's log
  // source; the channel and event ids are the caller's to check.
  bool MatchDetection(size_t alternative, const EventView& event) const {
    const auto& selections = alternatives[alternative].selections;
    return condition.Evaluate([&](uint32_t s) { return selections[s].Match(event); });
  }
};

// What went wrong compiling the items: errors (each a warning line) and,
// when only unsupported features stood in the way, their reason.
struct CompileProblems {
  std::vector<std::string> errors;
  std::string unsupported;
};

// Compiles the detection for every target; false when something could not
// be compiled (the problems say what).
bool CompileRule(const DetectionItems& detection, const std::vector<LogSourceTarget>& targets, CompiledRule* rule,
                 CompileProblems* problems);

// ASCII lower case, as channels are compared.
std::string FoldChannel(std::string_view channel);

}  // namespace detect
