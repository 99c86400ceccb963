// One detection item of a rule, compiled: a field with its modifiers and
// values (`Image|endswith: ['\cmd.exe', '\pwsh.exe']`), or a list of
// keywords (values without a field, searched in every value of the event).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detect/match/event_view.h"
#include "errors/error.h"

namespace detect {

// A value as the rule's YAML gives it: numbers and booleans keep their
// text ("4624", "true"); a YAML null (`~`, `null`, empty) is Null.
struct RuleValue {
  enum class Kind : uint8_t { String, Number, Bool, Null };
  Kind kind = Kind::String;
  std::string text;
};

struct DetectionItem {
  std::string field;  // empty for keywords
  std::vector<std::string> modifiers;  // in the order written, e.g. {"contains", "all"}
  std::vector<RuleValue> values;       // a single value is a list of one
};

// Field names of the rule that the event calls otherwise under the rule's
// log source (4688's NewProcessName for Image); applies to fieldref's
// named field too.
struct FieldRenames {
  std::vector<std::pair<std::string, std::string>> pairs;  // rule name -> event name
  std::string_view Apply(std::string_view name) const {
    for (const auto& [from, to] : pairs) {
      if (from == name) return to;
    }
    return name;
  }
};

class ItemMatcher {
 public:
  virtual ~ItemMatcher() = default;
  virtual bool Match(const EventView& event) const = 0;
};

// Compiles one item; an error names what is wrong with it (an unknown or
// unsupported modifier, a bad regular expression, a value a modifier cannot
// take), in words fit for a warning line about the rule. An unknown or
// unsupported modifier's message is "unsupported modifier NAME".
//
// How the compiled item matches: values compare case-insensitively (ASCII)
// unless `cased`, as whole values with `*` and `?`; a list of values
// matches when one does (every one with `all`), a field holding a list when
// one element does. `null` matches a field that is absent, null or empty;
// an absent field matches nothing else (not `neq` either). A field without
// a value compares as the empty text. Keywords are searched for inside
// every value of the event. A compiled item is immutable: Match may run on
// many threads at once, and allocates nothing once a thread has warmed up.
errors::Error CompileItem(const DetectionItem& item, const FieldRenames& renames,
                          std::unique_ptr<ItemMatcher>* out);

}  // namespace detect
