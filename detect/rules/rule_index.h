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

namespace detect {

class RuleIndex {
 public:
  // Files every alternative of `rules` (rule index = position).
  void Build(const std::vector<std::unique_ptr<CompiledRule>>& rules);

  bool AnyFor(std::string_view channel, int64_t eventID) const;
  void Match(const std::vector<std::unique_ptr<CompiledRule>>& rules, std::string_view channel, int64_t eventID,
             const EventView& event, std::vector<uint32_t>* hits) const;

 private:
  struct Entry {
    uint32_t rule;
    uint32_t alternative;
  };
  struct ChannelRules {
    std::vector<Entry> wide;  // no event id pinned
    std::unordered_map<int64_t, std::vector<Entry>> byId;
  };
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
  static bool AnyIn(const ChannelRules& rules, int64_t eventID);

  std::unordered_map<std::string, ChannelRules, FoldedHash, FoldedEqual> channels_;
  ChannelRules everyChannel_;  // alternatives without a channel
  bool haveEveryChannel_ = false;
};

}  // namespace detect
