// The texts that rules need in an event's JSON form (required_literals.h),
// searched all at once in an event's text (one literal set per channel,
// made when an event of the channel first asks): a pass tells whether any
// rule that may match the event finds its text there, and otherwise the
// event is passed over without its map being made.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "detect/match/literal_set.h"
#include "detect/rules/compiled_rule.h"

namespace detect {

class TextPrefilter {
 public:
  TextPrefilter();
  ~TextPrefilter();
  TextPrefilter(const TextPrefilter&) = delete;
  TextPrefilter& operator=(const TextPrefilter&) = delete;

  // Files the texts of every rule that needs them by the channels of its
  // alternatives; `rules` must outlive the filter.
  void Build(const std::vector<std::unique_ptr<CompiledRule>>& rules);

  // Whether a rule with an alternative for this channel and event id finds
  // one of its texts in `json`.
  bool MayMatch(std::string_view channel, int64_t eventID, std::string_view json) const;

 private:
  struct Texts {
    std::vector<uint32_t> rules;  // those whose texts it holds
    std::once_flag made;
    std::unique_ptr<LiteralSet> set;
  };
  const Texts& For(std::string_view channel) const;

  const std::vector<std::unique_ptr<CompiledRule>>* rules_ = nullptr;
  // By folded channel; `others_` for channels that no rule names (the
  // rules of every channel only).
  std::unordered_map<std::string, std::unique_ptr<Texts>> channels_;
  std::unique_ptr<Texts> others_;
};

}  // namespace detect
