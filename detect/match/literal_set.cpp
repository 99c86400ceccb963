#include "detect/match/literal_set.h"

#include <hs.h>

#include <atomic>
#include <mutex>

#include "detect/match/case_fold.h"

namespace detect {

namespace {

// A scan needs scratch space big enough for its database, and one scratch
// serves one scan at a time. Each new database grows one model scratch;
// each thread keeps its own copy of the model, taken again only when the
// model grew (databases are made at load, so in practice once).
std::mutex gModelMutex;
hs_scratch_t* gModel = nullptr;
std::atomic<uint64_t> gModelVersion{0};

struct ThreadScratch {
  hs_scratch_t* scratch = nullptr;
  uint64_t version = 0;
  ~ThreadScratch() {
    if (scratch) hs_free_scratch(scratch);
  }
};

}  // namespace

hs_scratch_t* ScanScratch() {
  thread_local ThreadScratch mine;
  uint64_t version = gModelVersion.load(std::memory_order_acquire);
  if (mine.version != version) {
    std::lock_guard<std::mutex> lock(gModelMutex);
    if (mine.scratch) hs_free_scratch(mine.scratch);
    mine.scratch = nullptr;
    if (hs_clone_scratch(gModel, &mine.scratch) != HS_SUCCESS) mine.scratch = nullptr;
    mine.version = gModelVersion.load(std::memory_order_relaxed);
  }
  return mine.scratch;
}

bool GrowScanScratch(const hs_database_t* db) {
  std::lock_guard<std::mutex> lock(gModelMutex);
  if (hs_alloc_scratch(db, &gModel) != HS_SUCCESS) return false;
  gModelVersion.fetch_add(1, std::memory_order_release);
  return true;
}

namespace {

int StopAtFirst(unsigned, unsigned long long, unsigned long long, unsigned, void* ctx) {
  *static_cast<bool*>(ctx) = true;
  return 1;
}

int ClearBit(unsigned id, unsigned long long, unsigned long long, unsigned, void* ctx) {
  auto* pending = static_cast<uint64_t*>(ctx);
  if (id < 64) *pending &= ~(uint64_t{1} << id);
  return *pending == 0 ? 1 : 0;
}

}  // namespace

LiteralSet::~LiteralSet() {
  if (db_) hs_free_database(db_);
}

namespace {

// Below this many literals a search one by one costs no more than a scan.
constexpr size_t kDatabaseLiterals = 8;

bool HasAt(std::string_view text, size_t at, std::string_view literal, bool caseless) {
  for (size_t i = 0; i < literal.size(); ++i) {
    const char c = text[at + i];
    if ((caseless ? FoldChar(c) : c) != (caseless ? FoldChar(literal[i]) : literal[i])) return false;
  }
  return true;
}

bool Contains(std::string_view text, std::string_view literal, bool caseless) {
  if (literal.size() > text.size()) return false;
  if (!caseless) return text.find(literal) != std::string_view::npos;
  for (size_t at = 0; at + literal.size() <= text.size(); ++at) {
    if (HasAt(text, at, literal, true)) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<LiteralSet> LiteralSet::Build(const std::vector<Literal>& literals, bool caseless) {
  if (literals.empty()) return nullptr;
  for (const auto& l : literals) {
    if (l.text.empty()) return nullptr;
  }
  std::unique_ptr<LiteralSet> set(new LiteralSet());
  set->literals_ = literals;
  set->caseless_ = caseless;
  return set;
}

const hs_database_t* LiteralSet::Database() const {
  if (literals_.size() < kDatabaseLiterals) return nullptr;
  std::call_once(made_, [this] {
    std::vector<const char*> texts;
    std::vector<size_t> lengths;
    std::vector<unsigned> flags, ids;
    for (const auto& l : literals_) {
      texts.push_back(l.text.data());
      lengths.push_back(l.text.size());
      flags.push_back(HS_FLAG_SINGLEMATCH | (caseless_ ? HS_FLAG_CASELESS : 0));
      ids.push_back(l.value);
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &db,
                             &error) != HS_SUCCESS) {
      hs_free_compile_error(error);
      return;
    }
    if (!GrowScanScratch(db)) {
      hs_free_database(db);
      return;
    }
    db_ = db;
  });
  return db_;
}

bool LiteralSet::SearchEach(std::string_view text, uint64_t* pending) const {
  for (const auto& l : literals_) {
    if (pending != nullptr && (l.value >= 64 || (*pending & (uint64_t{1} << l.value)) == 0)) continue;
    if (!Contains(text, l.text, caseless_)) continue;
    if (pending == nullptr) return true;
    *pending &= ~(uint64_t{1} << l.value);
    if (*pending == 0) return true;
  }
  return pending != nullptr && *pending == 0;
}

bool LiteralSet::AnyIn(std::string_view text) const {
  if (text.empty()) return false;  // every literal has a byte
  const hs_database_t* db = Database();
  hs_scratch_t* scratch = db != nullptr ? ScanScratch() : nullptr;
  if (scratch == nullptr) return SearchEach(text, nullptr);
  bool found = false;
  hs_scan(db, text.data(), static_cast<unsigned>(text.size()), 0, scratch, StopAtFirst, &found);
  return found;
}

bool LiteralSet::ClearFound(std::string_view text, uint64_t* pending) const {
  if (text.empty()) return *pending == 0;
  const hs_database_t* db = Database();
  hs_scratch_t* scratch = db != nullptr ? ScanScratch() : nullptr;
  if (scratch == nullptr) return SearchEach(text, pending);
  hs_scan(db, text.data(), static_cast<unsigned>(text.size()), 0, scratch, ClearBit, pending);
  return *pending == 0;
}

}  // namespace detect
