// The compiled rules filed by channel (folded to lower case) and event id:
// an event is tried only against the alternatives that can match it, those
// of its channel (or of every channel) with no pinned ids and those pinned
// to its id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "detect/rules/compiled_rule.h"
#include "detect/rules/rule_marks.h"

namespace detect {

class RuleIndex {
 public:
  // Files every alternative of `rules` (rule index = position).
  void Build(const std::vector<std::unique_ptr<CompiledRule>>& rules);

  bool AnyFor(std::string_view channel, int64_t eventID) const;
  // Whether no alternative may match an event of this channel and event id,
  // every one that may belongs to a rule that needs a text in the event's
  // JSON form, or some needs its map.
  Need Needs(std::string_view channel, int64_t eventID) const;
  // With `textFound`, a rule that needs text is tried only when marked.
  void Match(const std::vector<std::unique_ptr<CompiledRule>>& rules, std::string_view channel, int64_t eventID,
             const EventView& event, std::vector<uint32_t>* hits, const RuleMarks* textFound = nullptr) const;

 private:
  struct Entry {
    uint32_t rule;
    uint32_t alternative;
  };
  struct ChannelRules {
    std::vector<Entry> wide;  // no event id pinned
    std::unordered_map<int64_t, std::vector<Entry>> byId;
    // The same, of the rules that need no text.
    std::vector<Entry> wideMap;
    std::unordered_map<int64_t, std::vector<Entry>> byIdMap;
    // Whether every rule of `wide`, and of each list of `byId`, needs text.
    bool wideText = true;
    std::unordered_map<int64_t, bool> byIdText;
  };
  // Whether the lists of `rules` for the event id may all be passed over on
  // the event's text; *any tells whether there are any.
  static bool ListsNeedText(const ChannelRules& rules, int64_t eventID, bool* any);
  // Hashes and compares channel names without regard to ASCII case, so
  // that an event's channel is looked up as it comes.
  struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  const ChannelRules* Find(std::string_view channel) const;
  // Match with `textFound`.
  void MatchMarked(const std::vector<std::unique_ptr<CompiledRule>>& rules, std::string_view channel, int64_t eventID,
                   const EventView& event, std::vector<uint32_t>* hits, const RuleMarks& textFound) const;
  static bool AnyIn(const ChannelRules& rules, int64_t eventID);

  std::unordered_map<std::string, ChannelRules, FoldedHash, FoldedEqual> channels_;
  ChannelRules everyChannel_;  // alternatives without a channel
  bool haveEveryChannel_ = false;
};

}  // namespace detect
