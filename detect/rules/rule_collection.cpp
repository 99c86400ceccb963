/*
 * Turns the YAML documents of one file into standalone rule documents by merging maps.
 * CollectRuleDocuments walks them in order, carrying two pieces of state: the global keys in force
 * and the place of the last rule put out. Both start empty on each call, so nothing carries over
 * from one file to the next.
 */
#include "detect/rules/rule_collection.h"

namespace detect {

// Keys come out in the order of `base`, then those only `overlay` has. Unless both sides are maps
// the overlay wins whole, so lists are replaced, not joined. With base {a: {x: 1, y: 2}} and
// overlay {a: {y: 3}} the result is {a: {x: 1, y: 3}}.
RuleNode MergeRuleNodes(const RuleNode& base, const RuleNode& overlay) {
  if (!base.IsMap() || !overlay.IsMap()) return overlay;
  RuleNode out = RuleNode::Map();
  for (size_t i = 0; i < base.size(); i++) {
    const std::string& key = ScalarText(base.Key(i));
    const RuleNode& over = MapValue(overlay, key);
    SetMapValue(&out, key, over.IsDefined() ? MergeRuleNodes(base.Value(i), over) : base.Value(i));
  }
  // Only keys missing from `base` are added here; setting a shared one again would overwrite the
  // map merged above.
  for (size_t i = 0; i < overlay.size(); i++) {
    const std::string& key = ScalarText(overlay.Key(i));
    if (!MapValue(base, key).IsDefined()) SetMapValue(&out, key, overlay.Value(i));
  }
  return out;
}

namespace {

RuleNode WithoutAction(const RuleNode& doc) {
  RuleNode out = RuleNode::Map();
  for (size_t i = 0; i < doc.size(); i++) {
    const std::string& key = ScalarText(doc.Key(i));
    if (key != "action") SetMapValue(&out, key, doc.Value(i));
  }
  return out;
}

}  // namespace

void CollectRuleDocuments(std::vector<RuleNode> docs, std::vector<CollectedDocument>* out,
                          std::vector<CollectionProblem>* problems) {
  RuleNode global;
  bool haveGlobal = false;
  // The last rule document, which `repeat` lays its keys over, by its place
  // in `out`.
  size_t previous = 0;
  bool havePrevious = false;
  for (size_t i = 0; i < docs.size(); i++) {
    RuleNode& doc = docs[i];
    // Counted before empty documents are passed over, so a rule after an empty second document is
    // still number 3.
    int number = static_cast<int>(i) + 1;
    // An empty document (a trailing `---`) holds nothing to load.
    if (!doc.IsDefined() || doc.IsNull()) continue;
    if (!doc.IsMap()) {
      problems->push_back({number, "not a rule (the document is not a map)"});
      continue;
    }
    const RuleNode& action = MapValue(doc, "action");
    if (action.IsDefined()) {
      const std::string& what = ScalarText(action);
      if (what == "global") {
        // A second `global` adds to the first, and its own keys win.
        global = haveGlobal ? MergeRuleNodes(global, WithoutAction(doc)) : WithoutAction(doc);
        haveGlobal = true;
      } else if (what == "reset") {
        // The old node may stay: with the flag off, the next `global` replaces it instead of
        // merging.
        haveGlobal = false;
      } else if (what == "repeat") {
        if (!havePrevious) {
          problems->push_back({number, "action repeat with no rule before it"});
          continue;
        }
        // The previous rule already holds the global keys it was merged with, so they are not laid
        // in again.
        RuleNode repeated = MergeRuleNodes((*out)[previous].node, WithoutAction(doc));
        out->push_back({std::move(repeated), number});
        // A following `repeat` builds on this repeated rule, not on the one before it.
        previous = out->size() - 1;
      } else {
        problems->push_back({number, "unknown action \"" + what + "\""});
      }
      continue;
    }
    out->push_back({haveGlobal ? MergeRuleNodes(global, doc) : std::move(doc), number});
    previous = out->size() - 1;
    havePrevious = true;
  }
}

}  // namespace detect
