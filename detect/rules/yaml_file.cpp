#include "detect/rules/yaml_file.h"

#include <fstream>

namespace detect {

namespace {

// Deeper than yaml-cpp itself nests, and more nodes than any rule file
// holds: a document beyond them is one whose aliases refer to themselves,
// or repeat one another beyond reason.
constexpr int kMaxDepth = 2100;
constexpr size_t kMaxNodes = size_t{4} << 20;

struct Converter {
  size_t nodes = 0;

  bool Convert(const YAML::Node& in, int depth, RuleNode* out) {
    if (depth > kMaxDepth || ++nodes > kMaxNodes) return false;
    switch (in.Type()) {
      case YAML::NodeType::Undefined:
        out->kind = RuleNode::Kind::Undefined;
        return true;
      case YAML::NodeType::Null:
        out->kind = RuleNode::Kind::Null;
        return true;
      case YAML::NodeType::Scalar:
        out->kind = RuleNode::Kind::Scalar;
        out->text = in.Scalar();
        // A quoted scalar ("!") or one tagged as a string is text whatever
        // it looks like; only plain scalars ("?") take YAML's core types.
        out->plain = in.Tag() == "?";
        return true;
      case YAML::NodeType::Sequence:
        out->kind = RuleNode::Kind::Sequence;
        out->items.reserve(in.size());
        for (const YAML::Node& item : in) {
          out->items.emplace_back();
          if (!Convert(item, depth + 1, &out->items.back())) return false;
        }
        return true;
      case YAML::NodeType::Map:
        out->kind = RuleNode::Kind::Map;
        out->items.reserve(2 * in.size());
        for (const auto& kv : in) {
          out->items.emplace_back();
          if (!Convert(kv.first, depth + 1, &out->items.back())) return false;
          out->items.emplace_back();
          if (!Convert(kv.second, depth + 1, &out->items.back())) return false;
        }
        return true;
    }
    return true;
  }
};

// Parses what `read` gives (yaml-cpp's LoadAll of a stream or a text),
// turning its exceptions into an error, and makes rule nodes of it.
template <class Read>
errors::Error ParseWith(const Read& read, std::vector<RuleNode>* docs) {
  docs->clear();
  std::vector<YAML::Node> parsed;
  try {
    parsed = read();
    Converter converter;
    docs->resize(parsed.size());
    for (size_t i = 0; i < parsed.size(); i++) {
      if (!converter.Convert(parsed[i], 0, &(*docs)[i])) {
        docs->clear();
        return errors::Error::New("not YAML: nested or repeated beyond reason");
      }
    }
  } catch (const YAML::Exception& e) {
    docs->clear();
    return errors::Error::New("not YAML: " + e.msg + " at line " + std::to_string(e.mark.line + 1));
  } catch (const std::exception& e) {
    docs->clear();
    return errors::Error::New(std::string("not YAML: ") + e.what());
  }
  return {};
}

}  // namespace

errors::Error ParseYamlText(std::string_view text, std::vector<RuleNode>* docs) {
  std::string copy(text);
  return ParseWith([&] { return YAML::LoadAll(copy); }, docs);
}

const errors::Error& ErrRuleFileUnreadable() {
  static const errors::Error e = errors::Error::New("cannot be read");
  return e;
}

errors::Error ReadYamlFile(const std::string& path, std::vector<RuleNode>* docs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ErrRuleFileUnreadable();
  errors::Error err = ParseWith([&] { return YAML::LoadAll(in); }, docs);
  if (!err && in.bad()) return ErrRuleFileUnreadable();
  return err;
}

YAML::Node ToYamlNode(const RuleNode& node) {
  switch (node.kind) {
    case RuleNode::Kind::Undefined:
      return YAML::Node(YAML::NodeType::Undefined);
    case RuleNode::Kind::Null:
      return YAML::Node(YAML::NodeType::Null);
    case RuleNode::Kind::Scalar: {
      YAML::Node out(node.text);
      out.SetTag(node.plain ? "?" : "!");
      return out;
    }
    case RuleNode::Kind::Sequence: {
      YAML::Node out(YAML::NodeType::Sequence);
      for (const RuleNode& item : node.items) out.push_back(ToYamlNode(item));
      return out;
    }
    case RuleNode::Kind::Map: {
      YAML::Node out(YAML::NodeType::Map);
      for (size_t i = 0; i < node.size(); i++) out.force_insert(ToYamlNode(node.Key(i)), ToYamlNode(node.Value(i)));
      return out;
    }
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

}  // namespace detect
