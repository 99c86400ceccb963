// Where the events of a rule's log source are: Windows services and
// log source categories of the rule format mapped to channels, event ids and
// the field renames an alternative needs (process creation is Sysmon event 1,
// or Security event 4688 whose NewProcessName is the rule's Image).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "detect/match/item_matcher.h"
#include "errors/error.h"

namespace detect {

// A rule's `logsource` (absent keys empty).
struct LogSource {
  std::string product;
  std::string category;
  std::string service;
};

// One place a log source's events are found.
struct LogSourceTarget {
  std::string channel;            // as events carry it, e.g. "Microsoft-Windows-Sysmon/Operational";
                                  // empty: every channel
  std::vector<int64_t> eventIds;  // empty: every event of the channel
  FieldRenames renames;
};

class LogSourceMap {
 public:
  // The mapping the programs carry (the project's data file, built in).
  static const LogSourceMap& Builtin();
  // A mapping read from a file in the same form; an error names the file
  // and what is wrong in it.
  static errors::Error Load(const std::string& path, LogSourceMap* out);
  static errors::Error Parse(std::string_view text, std::string_view name, LogSourceMap* out);

  // Whether rules of this product are for Windows event logs ("windows",
  // or no product with a mapped service or category).
  bool ForWindows(const LogSource& source) const;
  // The alternatives for a Windows log source; none (empty) when it is not
  // mapped. A service gives its channels; a category its alternatives; both
  // give the category's alternatives that lie in the service's channels; a
  // product alone (windows) what the mapping says of it. Names compare
  // without regard to case.
  std::vector<LogSourceTarget> Find(const LogSource& source) const;

 private:
  enum class Section : uint8_t { Service, Category, Product };
  struct Entry {
    Section section;
    std::string name;  // lower case
    std::vector<LogSourceTarget> targets;
  };
  const Entry* Lookup(Section section, std::string_view name) const;

  std::vector<Entry> entries_;
};

}  // namespace detect
