// Reading a correlation document. yaml-cpp throws; every call into it stays
// inside this file's outer try, and the document's shape is checked before
// a node is read, so that a bad rule comes back as an error naming the key.
#include <yaml-cpp/yaml.h>

#include <set>
#include <string>

#include "detect/correlation/correlation_rule.h"
#include "detect/correlation/timespan.h"

namespace detect {
namespace {

using errors::Error;

// An Error that tests true is a failure and an empty one is success, which the `if (Error e =
// ...)` checks below rely on.
Error Bad(std::string message) { return Error::New(std::move(message)); }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A key that must hold text, when present.
Error ReadText(const YAML::Node& map, const char* key, std::string* out, bool* present) {
  // Looking up a key in a const node adds nothing to the map and gives an undefined node when the
  // key is missing. IsDefined has to be asked first, as yaml-cpp throws when such a node is asked
  // for its type.
  const YAML::Node node = map[key];
  *present = node.IsDefined() && !node.IsNull();
  // A key with a null value counts as absent, and the caller's text is left as it was.
  if (!*present) return {};
  if (!node.IsScalar()) return Bad(std::string(key) + " is not a text");
  *out = node.Scalar();
  return {};
}

// A key that holds a list of texts, or one text standing for a list of one.
Error ReadTextList(const YAML::Node& map, const char* key, std::vector<std::string>* out) {
  const YAML::Node node = map[key];
  out->clear();
  // An absent key gives an empty list and no error; a caller that needs entries checks for that
  // itself.
  if (!node.IsDefined() || node.IsNull()) return {};
  if (node.IsScalar()) {
    out->push_back(node.Scalar());
    return {};
  }
  if (!node.IsSequence()) return Bad(std::string(key) + " is not a list");
  for (const YAML::Node& item : node) {
    if (!item.IsScalar()) return Bad(std::string(key) + " holds an entry that is not a text");
    out->push_back(item.Scalar());
  }
  return {};
}

// Compares the texts as written, so a rule listed once by id and once by name passes here. The set
// holds views into the list, which must not change meanwhile.
Error NoRepeats(const std::vector<std::string>& list, const char* key) {
  std::set<std::string_view> seen;
  for (const std::string& s : list) {
    if (!seen.insert(s).second) return Bad(std::string(key) + " names " + Quoted(s) + " twice");
  }
  return {};
}

// A whole number written in decimal, with an optional sign.
bool ParseWhole(std::string_view s, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Eighteen digits at most, counted without the sign, keep the sum below within int64_t: the
  // largest is 999999999999999999. Leading zeros count as digits too, and a lone sign is refused.
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // For "-42" the digits give 4, then 42, and the sign is applied after the loop.
    v = v * 10 + (c - '0');
  }
  *out = negative ? -v : v;
  return true;
}

// ReadText names only the key in its message, so the word "correlation" is put in front to tell
// where the key stands.
Error ReadType(const YAML::Node& corr, CorrelationType* out) {
  std::string word;
  bool present = false;
  if (Error e = ReadText(corr, "type", &word, &present)) return Bad("correlation " + e.message());
  if (!present) return Bad("correlation type is missing");
  static constexpr std::pair<std::string_view, CorrelationType> kTypes[] = {
      {"event_count", CorrelationType::EventCount},
      {"value_count", CorrelationType::ValueCount},
      {"temporal", CorrelationType::Temporal},
      {"temporal_ordered", CorrelationType::TemporalOrdered},
  };
  for (const auto& [name, type] : kTypes) {
    if (name == word) {
      *out = type;
      return {};
    }
  }
  // These get a message of their own, which tells a type that is not supported from a misspelt
  // one.
  if (word == "value_sum" || word == "value_avg" || word == "value_percentile") {
    return Bad("correlation type " + word + " is not supported");
  }
  return Bad("correlation type " + Quoted(word) + " is unknown");
}

// Needs def->type and def->rules filled in already: the type decides whether a condition is
// required, and the number of rules gives the default bound.
Error ReadCondition(const YAML::Node& corr, CorrelationDefinition* def) {
  const YAML::Node node = corr["condition"];
  const bool needed = def->type == CorrelationType::EventCount || def->type == CorrelationType::ValueCount;
  // For a temporal type with three rules and no condition, the bound becomes gte 3. Being a lower
  // bound only, it makes the engine use a sliding window.
  if (!node.IsDefined() || node.IsNull()) {
    if (needed) return Bad("correlation condition is missing (" + std::string(CorrelationTypeName(def->type)) +
                           " needs one)");
    // The temporal types ask for every rule when they give no condition.
    def->condition.bounds.push_back({CountBound::Op::Gte, static_cast<int64_t>(def->rules.size())});
    return {};
  }
  if (!node.IsMap()) return Bad("correlation condition is not a map of gt, gte, lt, lte, eq or neq to a number");
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) return Bad("correlation condition has a key that is not a text");
    const std::string key = entry.first.Scalar();
    if (key == "field") {
      // value_count's field; the other types count without one and pass it by.
      if (entry.second.IsScalar()) {
        def->valueFields = {entry.second.Scalar()};
      } else if (entry.second.IsSequence()) {
        for (const YAML::Node& f : entry.second) {
          if (!f.IsScalar()) return Bad("correlation condition field holds an entry that is not a text");
          def->valueFields.push_back(f.Scalar());
        }
      } else {
        return Bad("correlation condition field is not a field name or a list of them");
      }
      continue;
    }
    // Each operator adds a bound of its own, so gte 3 together with lte 5 leaves two entries in
    // the list.
    CountBound bound;
    if (!ParseCountOp(key, &bound.op)) {
      return Bad("correlation condition has the unknown key " + Quoted(key) +
                 " (it takes gt, gte, lt, lte, eq, neq and field)");
    }
    if (!entry.second.IsScalar() || !ParseWhole(entry.second.Scalar(), &bound.value)) {
      return Bad("correlation condition " + key + " is not a whole number");
    }
    def->condition.bounds.push_back(bound);
  }
  // Reached when the map is empty or holds nothing but a field.
  if (def->condition.bounds.empty()) {
    return Bad("correlation condition has no bound (gt, gte, lt, lte, eq or neq)");
  }
  if (def->type == CorrelationType::ValueCount) {
    if (def->valueFields.empty()) return Bad("correlation condition field is missing (value_count needs one)");
    if (Error e = NoRepeats(def->valueFields, "correlation condition field")) return e;
  } else {
    // A field given to another type is checked for its shape above, then dropped here.
    def->valueFields.clear();
  }
  return {};
}

// Checks only the shape. Whether an alias entry names one of the correlation's rules is decided in
// the engine's constructor, where references can be resolved.
Error ReadAliases(const YAML::Node& corr, CorrelationDefinition* def) {
  const YAML::Node node = corr["aliases"];
  if (!node.IsDefined() || node.IsNull()) return {};
  if (!node.IsMap()) return Bad("correlation aliases is not a map of alias names to rules and their fields");
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) return Bad("correlation aliases has a name that is not a text");
    FieldAlias alias;
    alias.name = entry.first.Scalar();
    if (!entry.second.IsMap()) {
      return Bad("correlation alias " + Quoted(alias.name) + " is not a map of rule names to fields");
    }
    for (const auto& field : entry.second) {
      if (!field.first.IsScalar() || !field.second.IsScalar()) {
        return Bad("correlation alias " + Quoted(alias.name) + " has an entry that is not a rule name and a field");
      }
      alias.fields.emplace_back(field.first.Scalar(), field.second.Scalar());
    }
    // Unique names mean that at most one alias applies when the engine looks up a field.
    for (const FieldAlias& other : def->aliases) {
      if (other.name == alias.name) return Bad("correlation aliases names " + Quoted(alias.name) + " twice");
    }
    def->aliases.push_back(std::move(alias));
  }
  return {};
}

// Only the title is required. Other keys may be absent, and then leave the values that info and
// status came with.
Error ReadMetadata(const YAML::Node& doc, std::string_view path, RuleInfo* info, std::string* status) {
  bool present = false;
  if (Error e = ReadText(doc, "title", &info->title, &present)) return e;
  if (!present || info->title.empty()) return Bad("title is missing");
  if (Error e = ReadText(doc, "id", &info->id, &present)) return e;
  if (Error e = ReadText(doc, "name", &info->name, &present)) return e;
  std::string level;
  if (Error e = ReadText(doc, "level", &level, &present)) return e;
  // A level that is present must be a known one; an absent level is not an error.
  if (present && !ParseLevel(level, &info->level)) return Bad("level " + Quoted(level) + " is unknown");
  if (Error e = ReadTextList(doc, "tags", &info->tags)) return e;
  if (Error e = ReadText(doc, "status", status, &present)) return e;
  if (present && *status != "stable" && *status != "test" && *status != "experimental" &&
      *status != "deprecated" && *status != "unsupported") {
    return Bad("status " + Quoted(*status) + " is unknown");
  }
  info->path = std::string(path);
  return {};
}

// The order of reading matters: type and rules come before the condition, which uses both. The
// rule is built only after all checks have passed, so on an error *out is left untouched.
Error ParseDocument(const YAML::Node& doc, std::string_view path, std::unique_ptr<CorrelationRule>* out) {
  if (!doc.IsMap()) return Bad("the document is not a map");
  RuleInfo info;
  CorrelationDefinition def;
  if (Error e = ReadMetadata(doc, path, &info, &def.status)) return e;

  const YAML::Node corr = doc["correlation"];
  if (!corr.IsDefined() || !corr.IsMap()) return Bad("correlation is not a map");
  if (Error e = ReadType(corr, &def.type)) return e;

  if (Error e = ReadTextList(corr, "rules", &def.rules)) return Bad("correlation " + e.message());
  if (def.rules.empty()) return Bad("correlation rules is missing or empty");
  // The key passed in already starts with "correlation", so this message is returned without a
  // further prefix.
  if (Error e = NoRepeats(def.rules, "correlation rules")) return e;

  if (Error e = ReadTextList(corr, "group-by", &def.groupBy)) return Bad("correlation " + e.message());
  if (Error e = NoRepeats(def.groupBy, "correlation group-by")) return e;

  bool present = false;
  if (Error e = ReadText(corr, "timespan", &def.timespanText, &present)) return Bad("correlation " + e.message());
  if (!present) return Bad("correlation timespan is missing");
  if (Error e = ParseTimespan(def.timespanText, &def.timespanNanos)) return Bad("correlation " + e.message());

  if (Error e = ReadCondition(corr, &def)) return e;
  if (Error e = ReadAliases(corr, &def)) return e;

  // `generate` stands beside level in the document; some write it inside
  // the correlation map, which is read when the document has none.
  const YAML::Node outer = doc["generate"];
  // The outer key wins whenever it has a value, even false: with false outside and true inside,
  // generate is off. A null outside counts as absent.
  const YAML::Node generate = outer.IsDefined() && !outer.IsNull() ? outer : corr["generate"];
  if (generate.IsDefined() && !generate.IsNull()) {
    // A list or map becomes an empty word, which matches none of the spellings and so ends in the
    // error below.
    const std::string word = generate.IsScalar() ? generate.Scalar() : std::string();
    if (word == "true" || word == "True" || word == "TRUE") {
      def.generate = true;
    } else if (word != "false" && word != "False" && word != "FALSE") {
      return Bad("generate is not true or false");
    }
  }
  *out = std::make_unique<CorrelationRule>(std::move(info), std::move(def));
  return {};
}

}  // namespace

// Turns exceptions into errors, so a caller handles a malformed document and a refused one in the
// same way.
Error ParseCorrelationDocument(const YAML::Node& doc, std::string_view path, std::unique_ptr<CorrelationRule>* out) {
  try {
    return ParseDocument(doc, path, out);
  } catch (const YAML::Exception& e) {
    return Bad(std::string("the correlation document cannot be read: ") + e.what());
  } catch (const std::exception& e) {
    // Takes what is not from yaml-cpp, such as a failed allocation while the rule is built.
    return Bad(std::string("the correlation document cannot be read: ") + e.what());
  }
}

}  // namespace detect
