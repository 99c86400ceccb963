#include "detect/rules/text_prefilter.h"

#include <algorithm>
#include <array>

#include "detect/match/case_fold.h"

namespace detect {

TextPrefilter::TextPrefilter() = default;
TextPrefilter::~TextPrefilter() = default;

void TextPrefilter::Build(const std::vector<std::unique_ptr<CompiledRule>>& rules) {
  rules_ = &rules;
  static std::atomic<uint64_t> builds{0};
  build_ = builds.fetch_add(1, std::memory_order_relaxed) + 1;
  channels_.clear();
  everyChannel_ = {};
  for (Shard& shard : shards_) shard.sets.clear();
  searches_.clear();
  RecentChannels<Filed> recent;
  for (uint32_t r = 0; r < rules.size(); ++r) {
    if (!rules[r]->needsText) continue;
    for (const CompiledAlternative& alt : rules[r]->alternatives) {
      Filed& filed = *recent.Find(alt.channel, [&] {
        return alt.channel.empty() ? &everyChannel_ : &channels_[std::string(alt.channel)];
      });
      const auto add = [r](std::vector<uint32_t>& into) {
        if (into.empty() || into.back() != r) into.push_back(r);
      };
      if (alt.anyEventId) {
        add(filed.wide);
      } else {
        for (int64_t id : alt.keyIds) add(filed.byId[id]);
      }
    }
  }
}

const TextSearch* TextPrefilter::For(std::string_view channel, int64_t eventID) const {
  // Each thread remembers the searches it was given, by channel as the
  // events name it and event id, so that the filter's lock is taken about
  // once per thread for each: the threads take chunks of many logs by
  // turns, and a lock asked for on every change of channel would have
  // them wait on each other.
  // (By the build, not the filter's place: another filter may come to
  // stand where one was.)
  struct Seen {
    uint64_t owner = 0;
    std::unordered_map<std::string, std::unordered_map<int64_t, const TextSearch*>> byChannel;
    std::string lastChannel;
    std::unordered_map<int64_t, const TextSearch*>* last = nullptr;
  };
  thread_local Seen seen;
  if (seen.owner != build_) {
    seen.owner = build_;
    seen.byChannel.clear();
    seen.last = nullptr;
  }
  if (seen.last == nullptr || seen.lastChannel != channel) {
    seen.lastChannel.assign(channel);
    seen.last = &seen.byChannel[seen.lastChannel];
  }
  if (auto it = seen.last->find(eventID); it != seen.last->end()) return it->second;

  const std::string folded = FoldChannel(channel);
  // Filed in one of several shards, each with its own lock, so that threads
  // meeting new channels and event ids at once seldom wait on each other.
  Shard& shard = shards_[(std::hash<std::string>()(folded) ^ static_cast<uint64_t>(eventID) * 0x9E3779B97F4A7C15u) %
                         shards_.size()];
  Made* made = nullptr;
  bool known = false;
  {
    std::lock_guard lock(shard.mu);
    auto ch = shard.sets.find(folded);
    if (ch != shard.sets.end()) {
      if (auto it = ch->second.find(eventID); it != ch->second.end()) {
        made = it->second;
        known = true;
      }
    }
  }
  if (!known) {
    // The rules with an alternative for the channel (or every channel) and
    // the event id, in load order: the same rules make the same search,
    // which events of other ids share.
    std::vector<uint32_t> rules;
    const auto add = [&](const Filed& filed) {
      rules.insert(rules.end(), filed.wide.begin(), filed.wide.end());
      if (auto it = filed.byId.find(eventID); it != filed.byId.end()) {
        rules.insert(rules.end(), it->second.begin(), it->second.end());
      }
    };
    if (auto it = channels_.find(folded); it != channels_.end()) add(it->second);
    add(everyChannel_);
    std::sort(rules.begin(), rules.end());
    rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
    if (!rules.empty()) {
      std::lock_guard lock(searchesMu_);
      std::unique_ptr<Made>& search = searches_[rules];
      if (search == nullptr) {
        search = std::make_unique<Made>();
        search->rules = std::move(rules);
      }
      made = search.get();
    }
    std::lock_guard lock(shard.mu);
    // Another thread may have filed it meanwhile: the first one stays (the
    // same search, made of the same rules).
    made = shard.sets[folded].try_emplace(eventID, made).first->second;
  }
  // The search is made outside the filter's lock, once, by the first
  // thread that asks: a search of thousands of texts takes a while, and
  // threads on other channels and event ids must not wait for it.
  const TextSearch* search = nullptr;
  if (made != nullptr) {
    std::call_once(made->once, [&] {
      std::vector<SkipSearch::Literal> longer;
      std::vector<ShortLiterals::Literal> shorter;
      for (uint32_t r : made->rules) {
        (*rules_)[r]->ForEachText([&](std::string_view t) {
          if (t.size() >= SkipSearch::kMinLength) {
            longer.push_back({std::string(t), r});
          } else {
            shorter.push_back({std::string(t), r});
          }
        });
      }
      // Distinct among the searches of every filter: a plan's note may
      // outlive one.
      static std::atomic<uint32_t> lastId{0};
      made->search = std::make_unique<TextSearch>(lastId.fetch_add(1, std::memory_order_relaxed) + 1,
                                                  std::move(longer), std::move(shorter));
    });
    search = made->search.get();
  }
  seen.last->emplace(eventID, search);
  return search;
}

namespace {

bool Stop(void*, uint32_t) { return true; }

}  // namespace

evtx::ValueKindSet KindsWithout(const std::vector<std::string_view>& texts) {
  // Per byte, the kinds whose texts may hold it (as the search compares
  // them: in lower case), and the kinds with a known set of bytes at all.
  struct Table {
    evtx::ValueKindSet mayHold[256] = {};
    evtx::ValueKindSet known = 0;
  };
  static const Table table = [] {
    Table t;
    for (size_t k = 0; k < evtx::kValueKinds; ++k) {
      const std::string_view bytes = evtx::ValueTextBytes(static_cast<evtx::ValueKind>(k));
      if (bytes.empty()) continue;
      t.known |= evtx::ValueKindSet{1} << k;
      for (char c : bytes) t.mayHold[static_cast<unsigned char>(FoldChar(c))] |= evtx::ValueKindSet{1} << k;
    }
    return t;
  }();
  // The kinds some text may stand in: those that may hold each of its bytes.
  evtx::ValueKindSet some = 0;
  for (std::string_view t : texts) {
    evtx::ValueKindSet within = table.known;
    for (char c : t) within &= table.mayHold[static_cast<unsigned char>(c)];
    some |= within;
  }
  return table.known & ~some;
}

TextSearch::TextSearch(uint32_t id, std::vector<SkipSearch::Literal> longer,
                       std::vector<ShortLiterals::Literal> shorter)
    : id_(id) {
  std::vector<std::string_view> texts;
  for (const SkipSearch::Literal& l : longer) texts.push_back(l.text);
  for (const ShortLiterals::Literal& l : shorter) texts.push_back(l.text);
  passedOver_ = KindsWithout(texts);
  if (!longer.empty()) longer_ = std::make_unique<SkipSearch>(std::move(longer));
  if (!shorter.empty()) shorter_ = std::make_unique<ShortLiterals>(std::move(shorter));
}

bool TextSearch::AnyIn(std::string_view text) const {
  if (longer_ != nullptr && longer_->EachFound(text, Stop, nullptr)) return true;
  return shorter_ != nullptr && shorter_->EachFound(text, Stop, nullptr);
}

void TextSearch::MarkFound(std::string_view text, RuleMarks* marks) const {
  const auto mark = [](void* ctx, uint32_t rule) {
    static_cast<RuleMarks*>(ctx)->Mark(rule);
    return false;
  };
  if (longer_ != nullptr) longer_->EachFound(text, mark, marks);
  if (shorter_ != nullptr) shorter_->EachFound(text, mark, marks);
}

void TextSearch::MarkFoundInFixed(std::string_view text, RuleMarks* marks) const {
  struct Kept {
    uint32_t search = 0;  // none yet
    const char* at = nullptr;
    std::string text;
    std::vector<uint32_t> rules;
  };
  thread_local std::array<Kept, 16> kept;
  const uintptr_t at = reinterpret_cast<uintptr_t>(text.data());
  Kept& k = kept[((at >> 4) ^ (at >> 12) ^ id_) % kept.size()];
  // The place alone may be another text's by now: the bytes must match.
  if (k.search != id_ || k.at != text.data() || k.text != text) {
    thread_local RuleMarks found;
    found.Clear();
    MarkFound(text, &found);
    k.search = id_;
    k.at = text.data();
    k.text.assign(text);
    k.rules.assign(found.Rules().begin(), found.Rules().end());
  }
  for (uint32_t rule : k.rules) marks->Mark(rule);
}

bool TextSearch::AnyInFixed(std::string_view text, std::atomic<uint64_t>* note) const {
  // The note: the id of the search last made in the text, and whether it
  // found anything there.
  const uint64_t last = note->load(std::memory_order_relaxed);
  if (last >> 1 == id_) return (last & 1) != 0;
  const bool found = AnyIn(text);
  note->store(uint64_t{id_} << 1 | (found ? 1 : 0), std::memory_order_relaxed);
  return found;
}

bool TextPrefilter::MayMatch(std::string_view channel, int64_t eventID, std::string_view json) const {
  const TextSearch* search = For(channel, eventID);
  return search != nullptr && search->AnyIn(json);
}

}  // namespace detect
