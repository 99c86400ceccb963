// A set of detection rules in the Sigma rule format, loaded once at start
// from files and folders, compiled, and indexed by channel and event id so
// that an event is tried only against the rules of its log source.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detect/logsource/logsource_map.h"
#include "detect/match/event_view.h"
#include "errors/error.h"

namespace detect {

enum class Level : uint8_t { Informational, Low, Medium, High, Critical };
// "informational", "low", "medium", "high", "critical"; false for another word.
bool ParseLevel(std::string_view text, Level* out);
std::string_view LevelName(Level level);

// What the output says of a rule.
struct RuleInfo {
  std::string id;
  std::string name;  // the rule's `name`, which correlation rules refer to
  std::string title;
  Level level = Level::Medium;
  std::vector<std::string> tags;
  std::string path;  // the file it came from
};

struct LoadOptions {
  // Null: the built-in mapping (read when the load first needs it, beside
  // other work when there are processors to spare).
  const LogSourceMap* logSources = nullptr;
  Level minLevel = Level::Informational;
  // Called with each warning line as it comes, when set (the programs
  // print them); the report keeps them either way.
  std::function<void(const std::string&)> onWarning;
  // The folder of the rule cache (see rule_cache.h); empty: every file is
  // parsed and no cache is kept.
  std::string cacheFolder;
  // The file `logSources` was read from, for the rule cache (which keeps
  // what compiled under which mapping); empty with the built-in mapping or
  // one of unknown origin.
  std::string mappingFile;
};

// What loading did, for the end line and the warnings.
struct LoadReport {
  size_t loaded = 0;
  // Rules left out, by reason ("unknown log source", "deprecated",
  // "unsupported modifier expand", "other product", ...), with counts.
  std::map<std::string, size_t> skipped;
  // One line each: a file and what is wrong with it (already printed when
  // loading was given a warning sink; kept here for tests).
  std::vector<std::string> warnings;
  // Rule files whose documents came from the rule cache, unparsed.
  size_t cachedFiles = 0;
  // Of those, the files whose rules were built from the cache's shapes,
  // nothing of them compiled.
  size_t shapedFiles = 0;
};

class CompiledRule;
class CorrelationRule;
class TextSearch;
class RuleMarks;

// What an event must be made into before the rules can tell whether they
// match it: nothing (no rule may), its JSON text (every rule that may needs
// a text of its own in it: TextMayMatch tells, and an event it passes over
// needs no map), or its map.
enum class Need : uint8_t { Nothing, Text, Map };

class RuleSet {
 public:
  RuleSet();
  ~RuleSet();
  RuleSet(RuleSet&&) noexcept;
  RuleSet& operator=(RuleSet&&) noexcept;

  // Loads every rule of `paths` (each a rule file, or a folder searched
  // recursively for *.yml and *.yaml in byte order of paths). A path that
  // does not exist, or paths that hold no rule at all, are an error; a bad
  // rule is a warning and the rest loads.
  static errors::Error Load(const std::vector<std::string>& paths, const LoadOptions& options, RuleSet* out,
                            LoadReport* report);

  size_t size() const;
  const RuleInfo& Info(size_t rule) const;

  // Whether any rule may match an event of this channel and event id (the
  // programs ask before they make anything of the event).
  bool AnyFor(std::string_view channel, int64_t eventID) const;
  // What an event of this channel and event id must be made into before
  // Match can tell (see Need).
  Need Needs(std::string_view channel, int64_t eventID) const;
  bool TextMayMatch(std::string_view channel, int64_t eventID, std::string_view json) const;
  // The search TextMayMatch makes for events of this channel and event id,
  // for callers that search an event's text in parts; none when no rule
  // that needs text may match them. It lives as long as the set.
  const TextSearch* TextSearchFor(std::string_view channel, int64_t eventID) const;

  // The rules (by index, ascending: load order) that match the event, each
  // once, appended to `hits`. `eventID` must be the event's own (what the
  // view answers for `EventID`): rules that name literal ids are filed under
  // them. Safe to call from many threads at once; allocates nothing beyond
  // the growth of `hits`.
  void Match(std::string_view channel, int64_t eventID, const EventView& event, std::vector<uint32_t>* hits) const;
  // The same, trying of the rules that need text only those `textFound`
  // marks: the rules whose texts (see TextSearchFor) the event's JSON text
  // holds.
  void Match(std::string_view channel, int64_t eventID, const EventView& event, const RuleMarks& textFound,
             std::vector<uint32_t>* hits) const;
  // The same hits found by trying every rule without the index (slow; for
  // checking the index).
  void MatchEveryRule(std::string_view channel, int64_t eventID, const EventView& event,
                      std::vector<uint32_t>* hits) const;

  // The correlation rules loaded from the same paths.
  const std::vector<std::unique_ptr<CorrelationRule>>& Correlations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace detect
