#include "detect/rules/yaml_file.h"

#include <cctype>
#include <fstream>

namespace detect {

namespace {

bool IsCoreNumber(std::string_view t) {
  if (t.empty()) return false;
  if (t == ".inf" || t == "-.inf" || t == "+.inf" || t == ".nan" || t == ".Inf" || t == ".NaN") return true;
  size_t i = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o')) {
    bool hex = t[1] == 'x';
    for (i = 2; i < t.size(); i++) {
      char c = t[i];
      bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '7');
      if (!ok) return false;
    }
    return true;
  }
  if (t[i] == '-' || t[i] == '+') i++;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, digits++;
  if (i < t.size() && t[i] == '.') {
    i++;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, digits++;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) i++;
    size_t exp = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, exp++;
    if (exp == 0) return false;
  }
  return i == t.size();
}

bool IsCoreBool(std::string_view t) {
  return t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE";
}

}  // namespace

namespace {

// Parses what `read` gives (yaml-cpp's LoadAll of a stream or a text),
// turning its exceptions into an error.
template <class Read>
errors::Error ParseWith(const Read& read, std::vector<YAML::Node>* docs) {
  docs->clear();
  try {
    *docs = read();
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

errors::Error ParseYamlText(std::string_view text, std::vector<YAML::Node>* docs) {
  std::string copy(text);
  return ParseWith([&] { return YAML::LoadAll(copy); }, docs);
}

errors::Error ReadYamlFile(const std::string& path, std::vector<YAML::Node>* docs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Error::New("cannot be read");
  errors::Error err = ParseWith([&] { return YAML::LoadAll(in); }, docs);
  if (!err && in.bad()) return errors::Error::New("cannot be read");
  return err;
}

std::string ScalarText(const YAML::Node& node) {
  if (!node.IsDefined() || !node.IsScalar()) return {};
  return node.Scalar();
}

RuleValue ToRuleValue(const YAML::Node& node) {
  RuleValue v;
  if (!node.IsDefined() || node.IsNull()) {
    v.kind = RuleValue::Kind::Null;
    return v;
  }
  v.text = node.Scalar();
  // A quoted scalar ("!") or one tagged as a string is text whatever it
  // looks like; only plain scalars ("?") take YAML's core types.
  if (node.Tag() != "?") return v;
  if (v.text == "~" || v.text == "null" || v.text == "Null" || v.text == "NULL") {
    v.kind = RuleValue::Kind::Null;
  } else if (IsCoreBool(v.text)) {
    v.kind = RuleValue::Kind::Bool;
  } else if (IsCoreNumber(v.text)) {
    v.kind = RuleValue::Kind::Number;
  }
  return v;
}

YAML::Node MapValue(const YAML::Node& map, std::string_view key) {
  if (!map.IsDefined() || !map.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  for (const auto& kv : map) {
    if (kv.first.IsScalar() && kv.first.Scalar() == key) return kv.second;
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

}  // namespace detect
