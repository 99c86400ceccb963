#include "detect/rules/rule_collection.h"

#include "detect/rules/yaml_file.h"

namespace detect {

YAML::Node MergeRuleNodes(const YAML::Node& base, const YAML::Node& overlay) {
  if (!base.IsDefined() || !base.IsMap() || !overlay.IsMap()) return YAML::Clone(overlay);
  YAML::Node out(YAML::NodeType::Map);
  for (const auto& kv : base) {
    std::string key = ScalarText(kv.first);
    YAML::Node over = MapValue(overlay, key);
    out[key] = over.IsDefined() ? MergeRuleNodes(kv.second, over) : YAML::Clone(kv.second);
  }
  for (const auto& kv : overlay) {
    std::string key = ScalarText(kv.first);
    if (!MapValue(base, key).IsDefined()) out[key] = YAML::Clone(kv.second);
  }
  return out;
}

namespace {

YAML::Node WithoutAction(const YAML::Node& doc) {
  YAML::Node out(YAML::NodeType::Map);
  for (const auto& kv : doc) {
    std::string key = ScalarText(kv.first);
    if (key != "action") out[key] = YAML::Clone(kv.second);
  }
  return out;
}

}  // namespace

void CollectRuleDocuments(const std::vector<YAML::Node>& docs, std::vector<CollectedDocument>* out,
                          std::vector<CollectionProblem>* problems) {
  // yaml-cpp's Node assignment writes through to the node shared by every
  // copy, so the held documents are rebound with reset() only.
  YAML::Node global;
  bool haveGlobal = false;
  YAML::Node previous;
  bool havePrevious = false;
  for (size_t i = 0; i < docs.size(); i++) {
    const YAML::Node& doc = docs[i];
    int number = static_cast<int>(i) + 1;
    // An empty document (a trailing `---`) holds nothing to load.
    if (!doc.IsDefined() || doc.IsNull()) continue;
    if (!doc.IsMap()) {
      problems->push_back({number, "not a rule (the document is not a map)"});
      continue;
    }
    YAML::Node action = MapValue(doc, "action");
    if (action.IsDefined()) {
      std::string what = ScalarText(action);
      if (what == "global") {
        global.reset(haveGlobal ? MergeRuleNodes(global, WithoutAction(doc)) : WithoutAction(doc));
        haveGlobal = true;
      } else if (what == "reset") {
        haveGlobal = false;
      } else if (what == "repeat") {
        if (!havePrevious) {
          problems->push_back({number, "action repeat with no rule before it"});
          continue;
        }
        previous.reset(MergeRuleNodes(previous, WithoutAction(doc)));
        out->push_back({previous, number});
      } else {
        problems->push_back({number, "unknown action \"" + what + "\""});
      }
      continue;
    }
    previous.reset(haveGlobal ? MergeRuleNodes(global, doc) : doc);
    havePrevious = true;
    out->push_back({previous, number});
  }
}

}  // namespace detect
