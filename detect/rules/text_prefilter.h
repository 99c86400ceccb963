// The texts that rules need in an event's JSON form (required_literals.h),
// searched all at once in an event's text, one literal set for each channel
// and event id, made when the first such event asks, of the texts of the
// rules that may match it: a pass tells whether one of them finds its text
// there, and otherwise the event is passed over without its map being made.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "detect/match/short_literals.h"
#include "detect/match/skip_search.h"
#include "detect/rules/compiled_rule.h"
#include "detect/rules/rule_marks.h"
#include "evtx/render/value_text_bytes.h"

namespace detect {

// The texts of the rules that may match the events of one channel and
// event id, searched for at once: those long enough to be skipped to, and
// the others.
class TextSearch {
 public:
  TextSearch(uint32_t id, std::vector<SkipSearch::Literal> longer, std::vector<ShortLiterals::Literal> shorter);

  // Whether one of the texts stands in `text`.
  bool AnyIn(std::string_view text) const;
  // The same for a text that many events share, whose outcome `note`
  // keeps for the next event with the same text and search.
  bool AnyInFixed(std::string_view text, std::atomic<uint64_t>* note) const;
  // Marks the rules one of whose texts stands in `text` (the rules are
  // the values the texts were filed with: their index in the rule set).
  void MarkFound(std::string_view text, RuleMarks* marks) const;
  // The same for a text that many events share (a plan's fixed text):
  // what it holds is kept on each thread for the last such texts, and
  // looked up by their place and bytes.
  void MarkFoundInFixed(std::string_view text, RuleMarks* marks) const;
  // The kinds of values in whose JSON text none of the texts can stand:
  // each text holds a byte that such values never write
  // (evtx::ValueTextBytes), so they need not be searched.
  evtx::ValueKindSet PassedOver() const { return passedOver_; }

 private:
  uint32_t id_;  // distinct among all searches, never 0
  std::unique_ptr<SkipSearch> longer_;
  std::unique_ptr<ShortLiterals> shorter_;
  evtx::ValueKindSet passedOver_ = 0;
};

// The value kinds none of `texts` (in lower case) can stand in.
evtx::ValueKindSet KindsWithout(const std::vector<std::string_view>& texts);

class TextPrefilter {
 public:
  TextPrefilter();
  ~TextPrefilter();
  TextPrefilter(const TextPrefilter&) = delete;
  TextPrefilter& operator=(const TextPrefilter&) = delete;

  // Files the texts of every rule that needs them by the channels of its
  // alternatives; `rules` must outlive the filter.
  void Build(const std::vector<std::unique_ptr<CompiledRule>>& rules);

  // The search for events of this channel and event id; none when no rule
  // that needs text may match them.
  const TextSearch* For(std::string_view channel, int64_t eventID) const;

  // Whether a rule with an alternative for this channel and event id finds
  // one of its texts in `json`.
  bool MayMatch(std::string_view channel, int64_t eventID, std::string_view json) const;

 private:
  const std::vector<std::unique_ptr<CompiledRule>>* rules_ = nullptr;
  uint64_t build_ = 0;  // distinct for each Build of any filter
  // The rules that need text, by the event ids their alternatives are for
  // (`wide`: any); by folded channel, and for every channel.
  struct Filed {
    std::vector<uint32_t> wide;
    std::unordered_map<int64_t, std::vector<uint32_t>> byId;
  };
  std::unordered_map<std::string, Filed> channels_;
  Filed everyChannel_;
  // A search of the texts of `rules`, made when first asked for.
  struct Made {
    std::vector<uint32_t> rules;
    std::once_flag once;
    std::unique_ptr<TextSearch> search;
  };
  // The searches filed so far, by folded channel and event id (none where
  // no rule needs text), and by the rules they are made of.
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, std::unordered_map<int64_t, Made*>> sets;
  };
  mutable std::array<Shard, 32> shards_;
  mutable std::mutex searchesMu_;
  mutable std::map<std::vector<uint32_t>, std::unique_ptr<Made>> searches_;
};

}  // namespace detect
