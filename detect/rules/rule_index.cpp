#include "detect/rules/rule_index.h"

#include <algorithm>

namespace detect {

namespace {

inline unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

size_t RuleIndex::FoldedHash::operator()(std::string_view s) const {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= Lower(c);
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool RuleIndex::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

void RuleIndex::Build(const std::vector<std::unique_ptr<CompiledRule>>& rules) {
  channels_.clear();
  everyChannel_ = ChannelRules();
  // Rules in load order, each rule's alternatives in order: every list
  // is sorted by (rule, alternative) as it grows.
  // Rules of one log source mostly come one after another (a folder
  // each), their alternatives for the same few channels by turns (process
  // creation: Sysmon's and Security's): the lists of the last few
  // channels are found without a lookup.
  RecentChannels<ChannelRules> recent;
  for (uint32_t r = 0; r < rules.size(); r++) {
    const CompiledRule& rule = *rules[r];
    for (uint32_t a = 0; a < rule.alternatives.size(); a++) {
      const CompiledAlternative& alt = rule.alternatives[a];
      ChannelRules& ch = *recent.Find(alt.channel, [&] {
        return alt.channel.empty() ? &everyChannel_ : &channels_[std::string(alt.channel)];
      });
      if (alt.anyEventId) {
        ch.wide.push_back({r, a});
        if (!rule.needsText) ch.wideMap.push_back({r, a});
        ch.wideText = ch.wideText && rule.needsText;
      } else {
        for (int64_t id : alt.keyIds) {
          ch.byId[id].push_back({r, a});
          if (!rule.needsText) ch.byIdMap[id].push_back({r, a});
          auto [it, added] = ch.byIdText.try_emplace(id, true);
          it->second = it->second && rule.needsText;
        }
      }
    }
  }
  haveEveryChannel_ = !everyChannel_.wide.empty() || !everyChannel_.byId.empty();
}

const RuleIndex::ChannelRules* RuleIndex::Find(std::string_view channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() ? nullptr : &it->second;
}

bool RuleIndex::AnyIn(const ChannelRules& rules, int64_t eventID) {
  return !rules.wide.empty() || rules.byId.find(eventID) != rules.byId.end();
}

bool RuleIndex::AnyFor(std::string_view channel, int64_t eventID) const {
  if (haveEveryChannel_ && AnyIn(everyChannel_, eventID)) return true;
  const ChannelRules* ch = Find(channel);
  return ch != nullptr && AnyIn(*ch, eventID);
}

bool RuleIndex::ListsNeedText(const ChannelRules& rules, int64_t eventID, bool* any) {
  if (!rules.wide.empty()) {
    *any = true;
    if (!rules.wideText) return false;
  }
  auto it = rules.byIdText.find(eventID);
  if (it == rules.byIdText.end()) return true;
  *any = true;
  return it->second;
}

Need RuleIndex::Needs(std::string_view channel, int64_t eventID) const {
  bool any = false, text = true;
  if (haveEveryChannel_) text = ListsNeedText(everyChannel_, eventID, &any);
  if (const ChannelRules* ch = Find(channel)) text = ListsNeedText(*ch, eventID, &any) && text;
  if (!any) return Need::Nothing;
  return text ? Need::Text : Need::Map;
}

void RuleIndex::Match(const std::vector<std::unique_ptr<CompiledRule>>& rules, std::string_view channel,
                      int64_t eventID, const EventView& event, std::vector<uint32_t>* hits,
                      const RuleMarks* textFound) const {
  if (textFound != nullptr) {
    MatchMarked(rules, channel, eventID, event, hits, *textFound);
    return;
  }
  // At most four lists apply: the channel's and every channel's, each
  // with its alternatives of any event id and those pinned to this one.
  struct Cursor {
    const Entry* at;
    const Entry* end;
  };
  Cursor lists[4];
  int count = 0;
  auto add = [&](const ChannelRules& ch) {
    if (!ch.wide.empty()) lists[count++] = {ch.wide.data(), ch.wide.data() + ch.wide.size()};
    auto found = ch.byId.find(eventID);
    if (found != ch.byId.end() && !found->second.empty()) {
      lists[count++] = {found->second.data(), found->second.data() + found->second.size()};
    }
  };
  if (const ChannelRules* ch = Find(channel)) add(*ch);
  if (haveEveryChannel_) add(everyChannel_);
  // Every list is in (rule, alternative) order: merged, they give the hits
  // in rule order, and a rule that matched skips its other alternatives.
  uint32_t lastHit = UINT32_MAX;
  while (count > 0) {
    int best = 0;
    for (int k = 1; k < count; k++) {
      const Entry& a = *lists[k].at;
      const Entry& b = *lists[best].at;
      if (a.rule < b.rule || (a.rule == b.rule && a.alternative < b.alternative)) best = k;
    }
    const Entry e = *lists[best].at++;
    if (lists[best].at == lists[best].end) lists[best] = lists[--count];
    if (e.rule == lastHit) continue;
    if (rules[e.rule]->MatchDetection(e.alternative, event)) {
      hits->push_back(e.rule);
      lastHit = e.rule;
    }
  }
}

void RuleIndex::MatchMarked(const std::vector<std::unique_ptr<CompiledRule>>& rules, std::string_view channel,
                            int64_t eventID, const EventView& event, std::vector<uint32_t>* hits,
                            const RuleMarks& textFound) const {
  // The alternatives to try: those of the rules that need no text, and
  // those of the few marked rules, looked up by rule in the lists (each
  // sorted by rule): a busy channel files thousands of rules that need
  // text, of which an event holds the texts of a few.
  thread_local std::vector<Entry> tried;
  tried.clear();
  const auto pick = [&](const std::vector<Entry>& all, const std::vector<Entry>* noText) {
    if (noText != nullptr) tried.insert(tried.end(), noText->begin(), noText->end());
    for (uint32_t rule : textFound.Rules()) {
      auto at = std::lower_bound(all.begin(), all.end(), rule, [](const Entry& e, uint32_t r) { return e.rule < r; });
      for (; at != all.end() && at->rule == rule; ++at) tried.push_back(*at);
    }
  };
  const auto add = [&](const ChannelRules& ch) {
    pick(ch.wide, &ch.wideMap);
    auto found = ch.byId.find(eventID);
    if (found == ch.byId.end()) return;
    auto noText = ch.byIdMap.find(eventID);
    pick(found->second, noText == ch.byIdMap.end() ? nullptr : &noText->second);
  };
  if (const ChannelRules* ch = Find(channel)) add(*ch);
  if (haveEveryChannel_) add(everyChannel_);
  // In (rule, alternative) order, as the merge of the lists gives them: the
  // hits in rule order, and a rule that matched skips its other
  // alternatives.
  std::sort(tried.begin(), tried.end(), [](const Entry& a, const Entry& b) {
    return a.rule < b.rule || (a.rule == b.rule && a.alternative < b.alternative);
  });
  uint32_t lastHit = UINT32_MAX;
  for (const Entry& e : tried) {
    if (e.rule == lastHit) continue;
    if (rules[e.rule]->MatchDetection(e.alternative, event)) {
      hits->push_back(e.rule);
      lastHit = e.rule;
    }
  }
}

}  // namespace detect
