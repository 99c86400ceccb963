#include "detect/rules/compiled_rule.h"

#include <algorithm>

#include "detect/rules/event_id_keys.h"

namespace detect {

std::string FoldChannel(std::string_view channel) {
  std::string out(channel);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// An unsupported feature is not the rule's fault: the rule is skipped for
// it, without a warning.
bool IsUnsupported(const std::string& message) { return message.rfind("unsupported modifier", 0) == 0; }

void Note(std::vector<std::string>* list, const std::string& message) {
  if (std::find(list->begin(), list->end(), message) == list->end()) list->push_back(message);
}

}  // namespace

struct RuleCompiler {
  static void CompileGroup(const std::vector<DetectionItem>& items, const std::string& selection,
                           const FieldRenames& renames, std::vector<std::unique_ptr<ItemMatcher>>* out,
                           CompileProblems* problems) {
    // The event id is the cheapest item to test and the one most likely to
    // fail, so it goes first; an AND does not depend on the order.
    std::vector<const DetectionItem*> order;
    for (const auto& item : items) order.push_back(&item);
    std::stable_partition(order.begin(), order.end(), [](const DetectionItem* i) { return i->field == "EventID"; });
    for (const DetectionItem* item : order) {
      std::unique_ptr<ItemMatcher> m;
      errors::Error err = CompileItem(*item, renames, &m);
      if (!err && !m) err = errors::Error::New("item compiled to nothing");
      if (err) {
        if (IsUnsupported(err.message())) {
          if (problems->unsupported.empty()) problems->unsupported = err.message();
        } else {
          std::string where = item->field.empty() ? "keywords" : "field \"" + item->field + "\"";
          Note(&problems->errors, "selection \"" + selection + "\" " + where + ": " + err.message());
        }
        continue;
      }
      out->push_back(std::move(m));
    }
  }

  static void CompileSelection(const SelectionItems& selection, const FieldRenames& renames, CompiledSelection* out,
                               CompileProblems* problems) {
    for (const auto& group : selection.groups) {
      out->groups_.emplace_back();
      CompileGroup(group, selection.name, renames, &out->groups_.back(), problems);
    }
  }
};

bool CompileRule(const DetectionItems& detection, const std::vector<LogSourceTarget>& targets, CompiledRule* rule,
                 CompileProblems* problems) {
  for (const LogSourceTarget& target : targets) {
    CompiledAlternative alt;
    alt.channel = FoldChannel(target.channel);
    alt.eventIds = target.eventIds;
    for (const SelectionItems& selection : detection.selections) {
      alt.selections.emplace_back();
      RuleCompiler::CompileSelection(selection, target.renames, &alt.selections.back(), problems);
    }
    EventIdKeys keys = WithTargetIds(PinnedEventIds(rule->condition, detection, target.renames), target.eventIds);
    alt.anyEventId = keys.any;
    alt.keyIds = std::move(keys.ids);
    rule->alternatives.push_back(std::move(alt));
  }
  return problems->errors.empty() && problems->unsupported.empty();
}

}  // namespace detect
