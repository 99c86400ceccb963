#include "detect/rules/text_prefilter.h"

#include <hs/hs.h>

#include "detect/match/literal_set.h"
#include "detect/rules/rule_index.h"

namespace detect {

struct TextPrefilter::Database {
  std::vector<uint32_t> rules;  // those whose texts it holds
  std::once_flag made;
  hs_database_t* db = nullptr;  // none when it could not be made
  ~Database() {
    if (db != nullptr) hs_free_database(db);
  }
};

TextPrefilter::TextPrefilter() = default;
TextPrefilter::~TextPrefilter() = default;

void TextPrefilter::Build(const std::vector<std::unique_ptr<CompiledRule>>& rules) {
  rules_ = &rules;
  channels_.clear();
  others_ = std::make_unique<Database>();
  std::vector<uint32_t> everyChannel;
  for (uint32_t r = 0; r < rules.size(); ++r) {
    if (!rules[r]->needsText) continue;
    for (const CompiledAlternative& alt : rules[r]->alternatives) {
      if (alt.channel.empty()) {
        if (everyChannel.empty() || everyChannel.back() != r) everyChannel.push_back(r);
        continue;
      }
      auto& db = channels_[alt.channel];
      if (db == nullptr) db = std::make_unique<Database>();
      if (db->rules.empty() || db->rules.back() != r) db->rules.push_back(r);
    }
  }
  // Every channel's database holds the rules of every channel too.
  for (auto& [name, db] : channels_) db->rules.insert(db->rules.end(), everyChannel.begin(), everyChannel.end());
  others_->rules = everyChannel;
}

const TextPrefilter::Database* TextPrefilter::For(std::string_view channel) const {
  std::string folded = FoldChannel(channel);
  auto it = channels_.find(folded);
  Database* db = it != channels_.end() ? it->second.get() : others_.get();
  std::call_once(db->made, [this, db] {
    std::vector<const char*> texts;
    std::vector<size_t> lengths;
    std::vector<unsigned> flags, ids;
    for (uint32_t r : db->rules) {
      for (const std::string& t : (*rules_)[r]->texts) {
        texts.push_back(t.data());
        lengths.push_back(t.size());
        flags.push_back(HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH);
        ids.push_back(r);
      }
    }
    if (texts.empty()) return;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &db->db,
                             &error) != HS_SUCCESS) {
      db->db = nullptr;
      if (error != nullptr) hs_free_compile_error(error);
    } else if (!GrowScanScratch(db->db)) {
      hs_free_database(db->db);
      db->db = nullptr;
    }
  });
  return db;
}

namespace {

struct ScanContext {
  const std::vector<std::unique_ptr<CompiledRule>>* rules;
  std::string_view channel;
  int64_t eventID;
  bool found = false;
};

int OnText(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* ctx) {
  auto* c = static_cast<ScanContext*>(ctx);
  if (!RuleIndex::Applies(*(*c->rules)[id], c->channel, c->eventID)) return 0;
  c->found = true;
  return 1;  // one rule that may match is enough
}

}  // namespace

bool TextPrefilter::MayMatch(std::string_view channel, int64_t eventID, std::string_view json) const {
  const Database* db = For(channel);
  // Without a database nothing is passed over.
  if (db->db == nullptr) return true;
  hs_scratch_t* scratch = ScanScratch();
  if (scratch == nullptr) return true;
  ScanContext ctx{rules_, channel, eventID};
  hs_scan(db->db, json.data(), static_cast<unsigned>(json.size()), 0, scratch, OnText, &ctx);
  return ctx.found;
}

}  // namespace detect
