/*
 * Works out which event ids a rule could match, as a set that is either any id or a sorted list.
 * PinnedEventIds reduces each selection to such a set, from items to groups upwards, then folds
 * the sets along the condition tree; WithTargetIds can narrow the result afterwards. A step that
 * cannot tell answers any id, because too wide a set costs only extra tries while a missing id
 * would lose matches.
 */
#include "detect/rules/event_id_keys.h"

#include <algorithm>
#include <charconv>

namespace detect {

namespace {

EventIdKeys Any() { return EventIdKeys{}; }

// Any leaves the other side as it is, and both lists must be sorted for set_intersection. An empty
// list with `any` false means that no id can match, the opposite of Any.
EventIdKeys Intersect(const EventIdKeys& a, const EventIdKeys& b) {
  if (a.any) return b;
  if (b.any) return a;
  EventIdKeys out{false, {}};
  std::set_intersection(a.ids.begin(), a.ids.end(), b.ids.begin(), b.ids.end(), std::back_inserter(out.ids));
  return out;
}

EventIdKeys Union(const EventIdKeys& a, const EventIdKeys& b) {
  if (a.any || b.any) return Any();
  EventIdKeys out{false, {}};
  std::set_union(a.ids.begin(), a.ids.end(), b.ids.begin(), b.ids.end(), std::back_inserter(out.ids));
  return out;
}

// A plain decimal number as events print their ids: no sign, no leading
// zero, so that the event id and the item's text agree on what matches.
bool CanonicalId(const RuleValue& v, int64_t* id) {
  if (v.kind != RuleValue::Kind::Number && v.kind != RuleValue::Kind::String) return false;
  const std::string& t = v.text;
  // Ten digits fit an int64_t, so from_chars below cannot overflow. "0" passes, "04624" does not.
  if (t.empty() || t.size() > 10 || (t.size() > 1 && t[0] == '0')) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  std::from_chars(t.data(), t.data() + t.size(), *id);
  return true;
}

EventIdKeys ItemKeys(const DetectionItem& item, const FieldRenames& renames) {
  if (item.field != "EventID" || !item.modifiers.empty() || renames.Apply(item.field) != "EventID") return Any();
  EventIdKeys keys{false, {}};
  for (const RuleValue& v : item.values) {
    int64_t id = 0;
    // The values are alternatives, so one that pins no id, say `46*` beside 4624, leaves the whole
    // item unpinned.
    if (!CanonicalId(v, &id)) return Any();
    keys.ids.push_back(id);
  }
  std::sort(keys.ids.begin(), keys.ids.end());
  keys.ids.erase(std::unique(keys.ids.begin(), keys.ids.end()), keys.ids.end());
  return keys;
}

EventIdKeys SelectionKeys(const SelectionItems& selection, const FieldRenames& renames) {
  EventIdKeys out{false, {}};
  for (const auto& group : selection.groups) {
    EventIdKeys g = Any();
    for (const DetectionItem& item : group) g = Intersect(g, ItemKeys(item, renames));
    out = Union(out, g);
    if (out.any) break;
  }
  return out;
}

EventIdKeys NodeKeys(const Condition& c, uint32_t at, const std::vector<EventIdKeys>& selections) {
  const ConditionNode& n = c.nodes[at];
  switch (n.op) {
    case ConditionNode::Op::Selection:
      return selections[n.arg];
    case ConditionNode::Op::Not:
      // The negation of a selection pinned to 4624 can hold on every other id, and on 4624 too
      // when another of its items fails.
      return Any();
    case ConditionNode::Op::And: {
      EventIdKeys out = Any();
      for (uint32_t i = 0; i < n.count; i++) out = Intersect(out, NodeKeys(c, c.children[n.first + i], selections));
      return out;
    }
    case ConditionNode::Op::Or:
    case ConditionNode::Op::AtLeast: {
      // At least one member holds, so the ids are among the members' ids.
      EventIdKeys out{false, {}};
      for (uint32_t i = 0; i < n.count && !out.any; i++) {
        out = Union(out, NodeKeys(c, c.children[n.first + i], selections));
      }
      return out;
    }
  }
  return Any();
}

}  // namespace

EventIdKeys PinnedEventIds(const Condition& condition, const DetectionItems& detection, const FieldRenames& renames) {
  if (condition.nodes.empty()) return Any();
  std::vector<EventIdKeys> selections;
  selections.reserve(detection.selections.size());
  for (const SelectionItems& s : detection.selections) selections.push_back(SelectionKeys(s, renames));
  return NodeKeys(condition, condition.root, selections);
}

EventIdKeys WithTargetIds(EventIdKeys keys, const std::vector<int64_t>& targetIds) {
  if (targetIds.empty()) return keys;
  EventIdKeys target{false, targetIds};
  // The target ids may come unsorted and with repeats, and Intersect needs neither: keys {1, 3}
  // with targets 5, 3, 3 give {3}.
  std::sort(target.ids.begin(), target.ids.end());
  target.ids.erase(std::unique(target.ids.begin(), target.ids.end()), target.ids.end());
  return Intersect(keys, target);
}

}  // namespace detect
