#include "detect/rules/text_prefilter.h"

#include "detect/match/case_fold.h"
#include "detect/rules/rule_index.h"

namespace detect {

TextPrefilter::TextPrefilter() = default;
TextPrefilter::~TextPrefilter() = default;

void TextPrefilter::Build(const std::vector<std::unique_ptr<CompiledRule>>& rules) {
  rules_ = &rules;
  channels_.clear();
  everyChannel_.clear();
  sets_.clear();
  for (uint32_t r = 0; r < rules.size(); ++r) {
    if (!rules[r]->needsText) continue;
    for (const CompiledAlternative& alt : rules[r]->alternatives) {
      std::vector<uint32_t>& into = alt.channel.empty() ? everyChannel_ : channels_[alt.channel];
      if (into.empty() || into.back() != r) into.push_back(r);
    }
  }
}

const TextPrefilter::Searches* TextPrefilter::For(std::string_view channel, int64_t eventID) const {
  // Each thread remembers the sets of its last channel: a log's events
  // mostly share one.
  thread_local const TextPrefilter* owner = nullptr;
  thread_local std::string lastChannel;
  thread_local std::unordered_map<int64_t, const Searches*> seen;
  if (owner != this || lastChannel != channel) {
    owner = this;
    lastChannel.assign(channel);
    seen.clear();
  }
  if (auto it = seen.find(eventID); it != seen.end()) return it->second;

  const std::string folded = FoldChannel(channel);
  const Searches* set = nullptr;
  bool made = false;
  {
    std::shared_lock lock(mu_);
    auto ch = sets_.find(folded);
    if (ch != sets_.end()) {
      if (auto it = ch->second.find(eventID); it != ch->second.end()) {
        set = it->second.get();
        made = true;
      }
    }
  }
  if (!made) {
    std::vector<SkipSearch::Literal> longer;
    std::vector<LiteralSet::Literal> shorter;
    const auto add = [&](const std::vector<uint32_t>& rules) {
      for (uint32_t r : rules) {
        if (!RuleIndex::Applies(*(*rules_)[r], channel, eventID)) continue;
        for (const std::string& t : (*rules_)[r]->texts) {
          if (t.size() >= SkipSearch::kMinLength) {
            longer.push_back({t, r});
          } else {
            shorter.push_back({t, r});
          }
        }
      }
    };
    if (auto it = channels_.find(folded); it != channels_.end()) add(it->second);
    add(everyChannel_);
    std::unique_ptr<Searches> mine;
    if (!longer.empty() || !shorter.empty()) {
      static std::atomic<uint32_t> lastId{0};
      mine = std::make_unique<Searches>();
      mine->id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
      if (!longer.empty()) mine->longer = std::make_unique<SkipSearch>(std::move(longer));
      if (!shorter.empty()) mine->shorter = std::make_unique<LiteralSet>(std::move(shorter));
    }
    std::unique_lock lock(mu_);
    auto& slot = sets_[folded][eventID];
    // Another thread may have made it meanwhile: the first one stays.
    if (slot == nullptr && mine != nullptr) slot = std::move(mine);
    set = slot.get();
  }
  seen.emplace(eventID, set);
  return set;
}

namespace {

bool Stop(void*, uint32_t) { return true; }

}  // namespace

bool TextPrefilter::Searches::AnyIn(std::string_view text) const {
  if (longer != nullptr && longer->EachFound(text, Stop, nullptr)) return true;
  if (shorter == nullptr) return false;
  // The texts are kept in lower case; the event's is folded alike.
  thread_local std::string folded;
  Normalize(text, kFoldCase, &folded);
  return shorter->EachFound(folded, Stop, nullptr);
}

bool TextPrefilter::MayMatch(std::string_view channel, int64_t eventID, std::string_view json) const {
  const Searches* set = For(channel, eventID);
  return set != nullptr && set->AnyIn(json);
}

bool TextPrefilter::MayMatch(std::string_view channel, int64_t eventID, std::string_view fixed,
                             std::atomic<uint64_t>* fixedNote, std::string_view values) const {
  const Searches* set = For(channel, eventID);
  if (set == nullptr) return false;
  // The note: the id of the set last searched for in the fixed text, and
  // whether it found anything there.
  const uint64_t note = fixedNote->load(std::memory_order_relaxed);
  bool inFixed;
  if (note >> 1 == set->id) {
    inFixed = (note & 1) != 0;
  } else {
    inFixed = set->AnyIn(fixed);
    fixedNote->store(uint64_t{set->id} << 1 | (inFixed ? 1 : 0), std::memory_order_relaxed);
  }
  return inFixed || set->AnyIn(values);
}

}  // namespace detect
