#include "detect/rules/text_prefilter.h"

#include "detect/match/case_fold.h"
#include "detect/rules/rule_index.h"

namespace detect {

TextPrefilter::TextPrefilter() = default;
TextPrefilter::~TextPrefilter() = default;

void TextPrefilter::Build(const std::vector<std::unique_ptr<CompiledRule>>& rules) {
  rules_ = &rules;
  channels_.clear();
  others_ = std::make_unique<Texts>();
  std::vector<uint32_t> everyChannel;
  for (uint32_t r = 0; r < rules.size(); ++r) {
    if (!rules[r]->needsText) continue;
    for (const CompiledAlternative& alt : rules[r]->alternatives) {
      std::vector<uint32_t>& into = alt.channel.empty() ? everyChannel : [&]() -> std::vector<uint32_t>& {
        auto& texts = channels_[alt.channel];
        if (texts == nullptr) texts = std::make_unique<Texts>();
        return texts->rules;
      }();
      if (into.empty() || into.back() != r) into.push_back(r);
    }
  }
  // Every channel's set holds the rules of every channel too.
  for (auto& [name, texts] : channels_) texts->rules.insert(texts->rules.end(), everyChannel.begin(), everyChannel.end());
  others_->rules = everyChannel;
}

const TextPrefilter::Texts& TextPrefilter::For(std::string_view channel) const {
  auto it = channels_.find(FoldChannel(channel));
  Texts& texts = it != channels_.end() ? *it->second : *others_;
  std::call_once(texts.made, [this, &texts] {
    std::vector<LiteralSet::Literal> literals;
    for (uint32_t r : texts.rules) {
      for (const std::string& t : (*rules_)[r]->texts) literals.push_back({t, r});
    }
    if (!literals.empty()) texts.set = std::make_unique<LiteralSet>(std::move(literals));
  });
  return texts;
}

namespace {

struct Search {
  const std::vector<std::unique_ptr<CompiledRule>>* rules;
  std::string_view channel;
  int64_t eventID;
};

bool Applies(void* ctx, uint32_t rule) {
  const auto* s = static_cast<const Search*>(ctx);
  return RuleIndex::Applies(*(*s->rules)[rule], s->channel, s->eventID);
}

}  // namespace

bool TextPrefilter::MayMatch(std::string_view channel, int64_t eventID, std::string_view json) const {
  const Texts& texts = For(channel);
  if (texts.set == nullptr) return false;
  // The texts are kept in lower case; the event's is folded alike.
  thread_local std::string folded;
  Normalize(json, kFoldCase, &folded);
  Search search{rules_, channel, eventID};
  return texts.set->EachFound(folded, Applies, &search);
}

}  // namespace detect
