// The texts that rules need in an event's JSON form (required_literals.h),
// searched all at once in an event's text, one literal set for each channel
// and event id, made when the first such event asks, of the texts of the
// rules that may match it: a pass tells whether one of them finds its text
// there, and otherwise the event is passed over without its map being made.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "detect/match/literal_set.h"
#include "detect/match/skip_search.h"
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
  // The same for a text given in two parts: `fixed`, the same for many
  // events, whose outcome is kept in `fixedNote` for the next event with
  // the same fixed text, and `values`, the event's own (as
  // EventOnDemand::AppendValueTexts gives them).
  bool MayMatch(std::string_view channel, int64_t eventID, std::string_view fixed, std::atomic<uint64_t>* fixedNote,
                std::string_view values) const;

 private:
  // The searches of one channel and event id: the texts long enough to be
  // skipped to, and the others.
  struct Searches {
    uint32_t id = 0;  // distinct among all sets, never 0
    std::unique_ptr<SkipSearch> longer;
    std::unique_ptr<LiteralSet> shorter;
    bool AnyIn(std::string_view text) const;
  };
  // None when no rule that needs text may match such events.
  const Searches* For(std::string_view channel, int64_t eventID) const;

  const std::vector<std::unique_ptr<CompiledRule>>* rules_ = nullptr;
  // The rules that need text, by folded channel; `everyChannel_` those
  // with an alternative for every channel.
  std::unordered_map<std::string, std::vector<uint32_t>> channels_;
  std::vector<uint32_t> everyChannel_;
  // The sets made so far, by folded channel and event id.
  mutable std::shared_mutex mu_;
  mutable std::unordered_map<std::string, std::unordered_map<int64_t, std::unique_ptr<Searches>>> sets_;
};

}  // namespace detect
