/*
 * Turns a rule's detection node into named selections and condition texts. ParseDetection walks
 * the map's entries, sets the condition texts aside and hands each selection to ReadSelection,
 * which sorts its content into groups; ReadMapGroup then makes one item per key, with SplitKey for
 * the key and ReadValues for what stands under it. The first error ends the walk and is passed
 * straight up, so the output may be partly filled by then and counts only when no error comes
 * back.
 */
#include "detect/rules/detection.h"

namespace detect {

namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  out.append(s);
  out.push_back('"');
  return out;
}

// `Image|endswith|all` into the field and its modifiers.
void SplitKey(const std::string& key, DetectionItem* item) {
  size_t bar = key.find('|');
  // Without a bar, find gives npos: substr then takes the whole key and the loop never runs. A key
  // such as `|all` leaves the field empty, which Where reports as keywords.
  item->field = key.substr(0, bar);
  while (bar != std::string::npos) {
    size_t next = key.find('|', bar + 1);
    item->modifiers.push_back(key.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1));
    bar = next;
  }
}

bool IsPlain(const RuleNode& node) { return node.IsScalar() || node.IsNull(); }

// What an item's problem names: its selection and field (or keywords).
// Made only for a problem: most rules have none, and every item would pay.
std::string Where(const std::string& selection, const DetectionItem& item) {
  return "selection " + Quoted(selection) + (item.field.empty() ? std::string(" keywords") : " field " + Quoted(item.field));
}

errors::Error ReadValues(const RuleNode& node, const std::string& selection, DetectionItem* item) {
  std::vector<RuleValue>* out = &item->values;
  // A lone value is stored as a list of one. Null counts as a value too, so a field set to null
  // stays an item.
  if (IsPlain(node)) {
    out->push_back(ToRuleValue(node));
    return {};
  }
  if (!node.IsSequence()) return errors::Error::New(Where(selection, *item) + " has a map where values belong");
  out->reserve(node.items.size());
  for (const RuleNode& v : node.items) {
    if (!IsPlain(v)) return errors::Error::New(Where(selection, *item) + " has a list or map among its values");
    out->push_back(ToRuleValue(v));
  }
  if (out->empty()) return errors::Error::New(Where(selection, *item) + " has an empty list of values");
  return {};
}

errors::Error ReadMapGroup(const RuleNode& map, const std::string& selection, std::vector<DetectionItem>* group) {
  if (map.size() == 0) return errors::Error::New("selection " + Quoted(selection) + " has an empty map");
  group->reserve(map.size());
  for (size_t i = 0; i < map.size(); i++) {
    const RuleNode& key = map.Key(i);
    if (!key.IsScalar()) return errors::Error::New("selection " + Quoted(selection) + " has a key that is not text");
    DetectionItem item;
    SplitKey(key.text, &item);
    if (auto err = ReadValues(map.Value(i), selection, &item)) return err;
    group->push_back(std::move(item));
  }
  return {};
}

errors::Error ReadSelection(const std::string& name, const RuleNode& node, SelectionItems* out) {
  out->name = name;
  if (node.IsMap()) {
    out->groups.emplace_back();
    return ReadMapGroup(node, name, &out->groups.back());
  }
  if (node.IsScalar()) {
    DetectionItem keywords;
    keywords.values.push_back(ToRuleValue(node));
    out->groups.push_back({std::move(keywords)});
    return {};
  }
  // A null selection lands here as well, since only IsScalar is tested above and not IsPlain, and
  // is reported as empty.
  if (!node.IsSequence() || node.size() == 0) return errors::Error::New("selection " + Quoted(name) + " is empty");
  // Plain values of the list are one keyword item (any of them); each map
  // is a group of its own.
  DetectionItem keywords;
  for (const RuleNode& element : node.items) {
    if (IsPlain(element)) {
      keywords.values.push_back(ToRuleValue(element));
    } else if (element.IsMap()) {
      out->groups.emplace_back();
      if (auto err = ReadMapGroup(element, name, &out->groups.back())) return err;
    } else {
      return errors::Error::New("selection " + Quoted(name) + " has a list inside its list");
    }
  }
  // Added after the loop, so the keyword group comes last wherever its values stood: `foo`, a map,
  // `bar` gives the map's group, then one group whose single item holds foo and bar.
  if (!keywords.values.empty()) out->groups.push_back({std::move(keywords)});
  return {};
}

}  // namespace

errors::Error ParseDetection(const RuleNode& detection, DetectionItems* out) {
  *out = DetectionItems();
  if (!detection.IsDefined() || detection.IsNull()) return errors::Error::New("no detection");
  if (!detection.IsMap()) return errors::Error::New("detection is not a map");
  bool haveCondition = false;
  for (size_t i = 0; i < detection.size(); i++) {
    const std::string& key = ScalarText(detection.Key(i));
    const RuleNode& value = detection.Value(i);
    // The condition may stand before, between or after the selections, so its texts are only
    // collected here and not checked against any names.
    if (key == "condition") {
      haveCondition = true;
      if (value.IsScalar()) {
        out->conditions.push_back(value.text);
      } else if (value.IsSequence()) {
        for (const RuleNode& c : value.items) {
          if (!c.IsScalar()) return errors::Error::New("condition list holds something that is not text");
          out->conditions.push_back(c.text);
        }
      } else if (!value.IsNull()) {
        return errors::Error::New("condition is not text");
      }
      continue;
    }
    // The older form's time window for aggregations; not a selection.
    if (key == "timeframe") continue;
    if (key.empty()) return errors::Error::New("detection has a selection without a name");
    SelectionItems selection;
    if (auto err = ReadSelection(key, value, &selection)) return err;
    // The order must be kept: the condition tree refers to a selection by its position in this
    // vector.
    out->selections.push_back(std::move(selection));
  }
  // The second test catches a condition key that added no text, being null or an empty list.
  if (!haveCondition || out->conditions.empty()) return errors::Error::New("no condition");
  return {};
}

}  // namespace detect
