// Matching one field against a list of `contains` values, on command lines
// that mostly match none (the common case: every value is tried): the
// compiled item, a substring search per literal, and a Vectorscan database
// of the same literals with the number of wrong answers it gives. The
// compiled item should cost no more than the per-literal search plus a few
// tens of nanoseconds up to 5 literals, and stay under 300 ns from there on
// however long the list.
// Then the prefilter's search of the texts rules need (SkipSearch), in each
// of its ways, against a Vectorscan database of the same texts, with what
// making each costs: the prefilter makes one for each channel and event id
// a run meets, while events wait, so the making counts as much as the
// search (the process creation rules need some 4,400 texts).
#include <benchmark/benchmark.h>
#include <hs.h>
#include <string.h>
#include <strings.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "detect/match/case_fold.h"
#include "detect/match/event_view.h"
#include "detect/match/item_matcher.h"
#include "detect/match/skip_search.h"

namespace {

std::string Word(std::mt19937& rng, size_t min, size_t max) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/\\.:_ ";
  std::uniform_int_distribution<size_t> len(min, max), ch(0, sizeof kChars - 2);
  std::string w(len(rng), ' ');
  for (char& c : w) c = kChars[ch(rng)];
  return w;
}

std::vector<std::string> Literals(size_t n) {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(Word(rng, 6, 20));
  return out;
}

std::vector<std::string> CommandLines() {
  std::mt19937 rng(11);
  std::vector<std::string> out;
  for (int i = 0; i < 256; ++i) {
    std::string line = "\"C:\\Program Files\\Vendor\\App\\app.exe\"";
    while (line.size() < 180) line += " " + Word(rng, 2, 12);
    out.push_back(line);
  }
  return out;
}

double VectorscanMisses(size_t n);

// A Vectorscan database of `literals` (each of `flags`), or null with the
// compiler's message in `error`.
hs_database_t* VectorscanOf(const std::vector<std::string>& literals, unsigned flags, std::string* error) {
  std::vector<const char*> exprs;
  std::vector<size_t> lens;
  std::vector<unsigned> flagList, ids;
  for (size_t i = 0; i < literals.size(); ++i) {
    exprs.push_back(literals[i].c_str());
    lens.push_back(literals[i].size());
    flagList.push_back(flags);
    ids.push_back(static_cast<unsigned>(i));
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* err = nullptr;
  if (hs_compile_lit_multi(exprs.data(), flagList.data(), ids.data(), lens.data(), exprs.size(), HS_MODE_BLOCK,
                           nullptr, &db, &err) != HS_SUCCESS) {
    *error = err->message;
    hs_free_compile_error(err);
    return nullptr;
  }
  return db;
}

class OneField : public detect::EventView {
 public:
  std::string_view text;
  detect::FieldState Field(std::string_view, detect::FieldValues* out) const override {
    out->assign(1, text);
    return detect::FieldState::Values;
  }
  bool AnyValue(bool (*fn)(void*, std::string_view), void* ctx) const override { return fn(ctx, text); }
};

void CompiledItem(benchmark::State& state, const char* modifier) {
  detect::DetectionItem item{"CommandLine", {modifier}, {}};
  for (auto& l : Literals(state.range(0))) item.values.push_back({detect::RuleValue::Kind::String, l});
  std::unique_ptr<detect::ItemMatcher> m;
  if (auto err = detect::CompileItem(item, {}, &m)) state.SkipWithError(err.message().c_str());
  auto lines = CommandLines();
  OneField event;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    event.text = lines[i++ & 255];
    hits += m->Match(event);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}

void VectorscanDatabase(benchmark::State& state) {
  auto literals = Literals(state.range(0));
  std::string error;
  hs_database_t* db = VectorscanOf(literals, HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH, &error);
  if (db == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  hs_scratch_t* scratch = nullptr;
  hs_alloc_scratch(db, &scratch);
  state.counters["wrong_per_10k"] = VectorscanMisses(state.range(0));
  auto lines = CommandLines();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const std::string& line = lines[i++ & 255];
    bool hit = false;
    hs_scan(db, line.data(), line.size(), 0, scratch,
            [](unsigned, unsigned long long, unsigned long long, unsigned, void* ctx) {
              *static_cast<bool*>(ctx) = true;
              return 1;  // stop at the first
            },
            &hit);
    hits += hit;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
  hs_free_scratch(scratch);
  hs_free_database(db);
}

// Command lines made of the words rules search for, and lists of those
// words: out of 10000 lines, how many a Vectorscan database of the list
// answers otherwise than a plain search. (On the machine this was written
// on, Vectorscan 5.4.9 misses some: "powershell" in "... /cfffff -enccc
// iex user powershell /all" among others.)
double VectorscanMisses(size_t n) {
  static const char* kWords[] = {"whoami", "/all", "powershell", "-enc", "cmd.exe", "/c", "net", "user",
                                 "-nop",   "iex",  "download",   "http", "bypass",  "hidden"};
  std::mt19937 rng(5);
  int wrong = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<std::string> literals;
    for (size_t i = 0; i < n; ++i) literals.push_back(i < 14 ? kWords[rng() % 14] : Word(rng, 6, 20));
    std::string error;
    hs_database_t* db = VectorscanOf(literals, HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH, &error);
    if (db == nullptr) continue;
    hs_scratch_t* scratch = nullptr;
    hs_alloc_scratch(db, &scratch);
    for (int k = 0; k < 100; ++k) {
      std::string line = "\"C:\\Program Files\\Vendor\\App\\app.exe\"";
      size_t len = 40 + rng() % 200;
      while (line.size() < len) {
        line += " ";
        line += kWords[rng() % 14];
        if (rng() % 3 == 0) line += std::string(1 + rng() % 5, "abcdefgh"[rng() % 8]);
      }
      bool want = false;
      for (const auto& l : literals) want = want || strcasestr(line.c_str(), l.c_str()) != nullptr;
      bool got = false;
      hs_scan(db, line.data(), line.size(), 0, scratch,
              [](unsigned, unsigned long long, unsigned long long, unsigned, void* ctx) {
                *static_cast<bool*>(ctx) = true;
                return 1;
              },
              &got);
      wrong += got != want;
    }
    hs_free_scratch(scratch);
    hs_free_database(db);
  }
  return wrong;
}

// The other way: the text folded once, then one substring search per
// literal (what items did before they had literal sets).
void PerLiteralSearch(benchmark::State& state) {
  auto literals = Literals(state.range(0));
  for (auto& l : literals) detect::Normalize(std::string(l), detect::kFoldCase, &l);
  auto lines = CommandLines();
  std::string folded;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    detect::Normalize(lines[i++ & 255], detect::kFoldCase, &folded);
    for (const auto& l : literals) {
      if (memmem(folded.data(), folded.size(), l.data(), l.size())) {
        ++hits;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}

// The prefilter's search over command lines, with the microseconds its
// making took; `wide` lets it read 32 places at once where it would.
void PrefilterSearch(benchmark::State& state, bool wide) {
  std::vector<detect::SkipSearch::Literal> literals;
  uint32_t v = 0;
  for (auto& l : Literals(state.range(0))) {
    detect::Normalize(std::string(l), detect::kFoldCase, &l);
    literals.push_back({l, v++});
  }
  const auto start = std::chrono::steady_clock::now();
  const detect::SkipSearch search(literals, wide);
  state.counters["make_us"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  state.counters["way"] = static_cast<double>(search.How());
  auto lines = CommandLines();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += search.EachFound(lines[i++ & 255], [](void*, uint32_t) { return true; }, nullptr);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}

// Making a Vectorscan database of the same texts, each iteration one.
void VectorscanMaking(benchmark::State& state) {
  auto literals = Literals(state.range(0));
  for (auto _ : state) {
    std::string error;
    hs_database_t* db = VectorscanOf(literals, HS_FLAG_CASELESS, &error);
    if (db == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    hs_free_database(db);
  }
}

BENCHMARK_CAPTURE(PrefilterSearch, narrow, false)->Arg(20)->Arg(400)->Arg(4400);
BENCHMARK_CAPTURE(PrefilterSearch, wide, true)->Arg(20)->Arg(400)->Arg(4400);
BENCHMARK(VectorscanMaking)->Arg(20)->Arg(400)->Arg(4400)->Unit(benchmark::kMillisecond);
BENCHMARK(PerLiteralSearch)->Arg(1)->Arg(4)->Arg(6)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_CAPTURE(CompiledItem, contains, "contains")->Arg(1)->Arg(4)->Arg(6)->Arg(16)->Arg(64)->Arg(256);
// Lists of suffixes (`Image|endswith`, the most common item) are compared
// one by one; they should cost a few nanoseconds per value.
BENCHMARK_CAPTURE(CompiledItem, endswith, "endswith")->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(VectorscanDatabase)->Arg(2)->Arg(4)->Arg(16)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
