#include "detect/rules/rule_set.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "detect/correlation/correlation_rule.h"
#include "detect/rules/compiled_rule.h"
#include "detect/rules/rule_cache.h"
#include "detect/rules/rule_collection.h"
#include "detect/rules/rule_document.h"
#include "detect/rules/rule_files.h"
#include "detect/rules/rule_index.h"
#include "detect/rules/rule_node_codec.h"
#include "detect/rules/rule_shape.h"
#include "detect/rules/text_prefilter.h"
#include "detect/rules/yaml_file.h"
#include "evtx/format/file.h"

namespace detect {

struct RuleSet::Impl {
  // What rules built from the cache's shapes read when first needed: the
  // cache file, kept mapped, and the paths of the rule files.
  std::unique_ptr<RuleCache> cache;
  std::vector<std::string> files;
  std::vector<std::unique_ptr<CompiledRule>> rules;
  std::vector<std::unique_ptr<CorrelationRule>> correlations;
  RuleIndex index;
  TextPrefilter prefilter;
  // Frees what the load no longer needs (see Load) while the program goes
  // on; joined before the set goes.
  std::thread tidying;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (tidying.joinable()) tidying.join();
  }
};

RuleSet::RuleSet() : impl_(std::make_unique<Impl>()) {}
RuleSet::~RuleSet() = default;
RuleSet::RuleSet(RuleSet&&) noexcept = default;
RuleSet& RuleSet::operator=(RuleSet&&) noexcept = default;

namespace {

// What the rule cache is to keep of a file loaded in full.
struct FileStore {
  bool storable = false;  // whether the file as parsed now may be kept
  FileStamp stamp;
  CacheEntry::Kind kind = CacheEntry::Kind::Documents;
  std::string body;
  // Which of the file's rule documents compiled (see CacheEntry::compiles).
  std::string compiles;
  // The texts its rule documents need (see CacheEntry::literals).
  std::string literals;
  // What loading made of it (see CacheEntry::shape).
  std::string shape;
  // The file's cache entry with its rest read (FileResult::cached points
  // here).
  CacheEntry opened;
};

// What one file gave.
struct FileResult {
  // One for each rule document seen, whatever became of it.
  std::vector<DocumentOutcome> outcomes;
  std::vector<std::string> warnings;
  // For the rule cache: the entry the documents came from; `fromShape`: the
  // outcomes were built from its shape, and it stays as it is.
  const CacheEntry* cached = nullptr;
  bool fromShape = false;
  // What to keep of a file loaded in full (with a cache only; apart, as
  // most loads have none to keep).
  std::unique_ptr<FileStore> store;
};

// The file's documents, from the cache's entry when there is one for the
// file as it is now, else parsed (and made ready for the cache).
errors::Error ReadDocuments(const std::string& path, bool stamped, const CacheEntry* entry, int64_t nowNs,
                            std::vector<RuleNode>* docs, FileResult* result) {
  if (stamped) {
    if (const CacheEntry* e = entry) {
      if (e->kind == CacheEntry::Kind::Error) {
        result->cached = e;
        return errors::Error::New(std::string(e->body));
      }
      if (DecodeRuleDocuments(e->body, docs)) {
        result->cached = e;
        return {};
      }
    }
  }
  errors::Error err = ReadYamlFile(path, docs);
  // A file that could not be read may be readable next time; one changed a
  // moment ago may change again unseen.
  if (stamped && StampSettled(result->store->stamp, nowNs) && !err.Is(ErrRuleFileUnreadable())) {
    result->store->storable = true;
    if (err) {
      result->store->kind = CacheEntry::Kind::Error;
      result->store->body = err.message();
    } else {
      EncodeRuleDocuments(*docs, &result->store->body);
    }
  }
  return err;
}

// Whatever the load needs of one file: its cache entry for the file as it
// is now, what the cache's shapes tell of it, else its documents compiled.
struct FileLoad {
  const LoadOptions* options = nullptr;
  const RuleCache* cache = nullptr;
  // Whether the cache's shapes hold (they were made under this mapping).
  bool shapes = false;
  int64_t nowNs = 0;
};

void LoadFile(const std::string& path, const ListedStamp* listed, size_t hint, const FileLoad& load,
              FileResult* result) {
  const LoadOptions& options = *load.options;
  const RuleCache* cache = load.cache;
  bool stamped = false;
  FileStamp stamp;
  const CacheEntry* entry = nullptr;
  if (cache != nullptr) {
    if (listed != nullptr) {
      stamped = TakeListedStamp(path, *listed, &stamp);
    } else {
      stamped = StampFile(path, &stamp);
    }
    if (stamped) entry = cache->Find(path, stamp, hint);
  }
  if (entry != nullptr && load.shapes && entry->kind == CacheEntry::Kind::Documents &&
      !entry->shape.empty() &&
      ShapeOutcomes(*entry, &path, options, &result->warnings, &result->outcomes)) {
    result->cached = entry;
    result->fromShape = true;
    return;
  }
  if (cache != nullptr) {
    result->store = std::make_unique<FileStore>();
    result->store->stamp = stamp;
    // An entry whose rest is damaged is as good as none.
    if (entry != nullptr) entry = RuleCache::Open(*entry, &result->store->opened) ? &result->store->opened : nullptr;
  }
  std::vector<RuleNode> docs;
  if (auto err = ReadDocuments(path, stamped, entry, load.nowNs, &docs, result)) {
    result->warnings.push_back(path + ": " + err.message());
    return;
  }
  const size_t count = docs.size();
  // What the cache knows to compile under this mapping.
  const std::string_view compiles =
      result->cached != nullptr && cache->CompilesHold() ? result->cached->compiles : std::string_view();
  std::vector<KnownLiterals> literals;
  // Whether the cache's bytes say all there is to say of the texts: then
  // they are kept as they are, not made again.
  bool literalsHold = result->cached != nullptr && DecodeKnownLiterals(result->cached->literals, &literals);
  auto where = [&](int number) {
    return count > 1 ? path + " (document " + std::to_string(number) + ")" : path;
  };
  std::vector<CollectedDocument> collected;
  std::vector<CollectionProblem> problems;
  try {
    CollectRuleDocuments(std::move(docs), &collected, &problems);
  } catch (const std::exception& e) {
    result->warnings.push_back(path + ": " + e.what());
    return;
  }
  for (const CollectionProblem& p : problems) result->warnings.push_back(where(p.number) + ": " + p.message);
  if (collected.empty() && problems.empty()) result->warnings.push_back(path + ": holds no rule");
  const size_t fileWarnings = result->warnings.size();
  const bool keepShape = cache != nullptr && cache->MappingKnown();
  bool shapeable = keepShape;
  for (const CollectedDocument& c : collected) {
    const size_t at = result->outcomes.size();
    DocumentOutcome outcome;
    try {
      KnownOfDocument known;
      known.compiles = Compiles(compiles, at);
      if (at < literals.size()) known.literals = &literals[at];
      known.keepShape = keepShape;
      LoadRuleDocument(c.node, path, options, &outcome, known);
    } catch (const std::exception& e) {
      shapeable = false;
      // Whatever throws (yaml-cpp on a correlation of an unexpected shape,
      // memory running out) makes the rule bad; the load goes on.
      outcome = DocumentOutcome();
      outcome.kind = DocumentOutcome::Kind::Bad;
      outcome.problems.push_back(e.what());
    }
    if (outcome.kind == DocumentOutcome::Kind::Bad) {
      for (const std::string& p : outcome.problems) result->warnings.push_back(where(c.number) + ": " + p);
    }
    result->outcomes.push_back(std::move(outcome));
  }
  if (cache == nullptr) return;
  result->store->compiles.assign((result->outcomes.size() + 7) / 8, '\0');
  for (size_t i = 0; i < result->outcomes.size(); i++) {
    if (result->outcomes[i].kind == DocumentOutcome::Kind::Rule || Compiles(compiles, i)) {
      result->store->compiles[i / 8] = static_cast<char>(result->store->compiles[i / 8] | (1 << (i % 8)));
    }
  }
  literalsHold = literalsHold && literals.size() == result->outcomes.size();
  literals.resize(result->outcomes.size());
  for (size_t i = 0; i < result->outcomes.size(); i++) {
    const DocumentOutcome& o = result->outcomes[i];
    if (o.kind != DocumentOutcome::Kind::Rule || literals[i].known) continue;
    literalsHold = false;
    literals[i].known = true;
    literals[i].needsText = o.rule->needsText;
    literals[i].texts = o.rule->needsText ? o.rule->texts : std::vector<std::string>();
  }
  if (literalsHold) {
    result->store->literals.assign(result->cached->literals);
  } else {
    EncodeKnownLiterals(literals, &result->store->literals);
  }
  if (shapeable && !EncodeFileShape(result->warnings, fileWarnings, result->outcomes, &result->store->shape)) {
    result->store->shape.clear();
  }
}

// A helper thread's allocations come from a malloc arena of its own, which
// glibc makes room in a page or so at a time, each step an mprotect that
// holds the process's memory map against every other thread: with many
// helpers, most of a warm load went waiting on it. Making the room in a few
// large steps first leaves it there for the work (the pages freed go back
// to the system; the room stays).
void MakeArenaRoom() {
  // Below the least size malloc maps on its own (128 KiB).
  constexpr size_t kStep = 120 << 10;
  constexpr int kSteps = 16;
  void* held[kSteps];
  for (void*& p : held) p = std::malloc(kStep);
  for (void* p : held) std::free(p);
}

// Reads and compiles the files on several processors (YAML parsing is most
// of the load's time); the results are kept per file and taken in file
// order, so that what loads, and in which order, does not depend on it.
void LoadFiles(const std::vector<std::string>& files, const std::vector<ListedStamp>& stamps, FileLoad load,
               std::vector<FileResult>* results) {
  load.nowNs = WallClockNs();
  results->clear();
  results->resize(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      LoadFile(files[i], stamps.empty() ? nullptr : &stamps[i], i, load, &(*results)[i]);
    }
  };
  // As many threads as the program decodes on (every processor it may use,
  // or -j), and none idle for want of files.
  size_t threads = std::min<size_t>(static_cast<size_t>(std::max(1, evtx::MaxJobs)), files.size() / 32 + 1);
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; t++) {
    try {
      // Rules built from shapes take little room: only files compiled anew
      // need it made first.
      pool.emplace_back([&work, shapes = load.shapes] {
        if (!shapes) MakeArenaRoom();
        work();
      });
    } catch (const std::system_error&) {
      break;  // fewer helpers; the work is shared by those there are
    }
  }
  work();
  for (auto& t : pool) t.join();
}

std::string JoinPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// Folders opened for their files' stamps, closed when they go.
struct OpenFolders {
  std::vector<int> fds;
  OpenFolders() = default;
  explicit OpenFolders(std::vector<int> taken) : fds(std::move(taken)) {}
  OpenFolders(OpenFolders&& other) noexcept : fds(std::exchange(other.fds, {})) {}
  OpenFolders& operator=(OpenFolders&& other) noexcept {
    Close();
    fds = std::exchange(other.fds, {});
    return *this;
  }
  ~OpenFolders() { Close(); }
  void Close() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
};

// Writes the cache anew when it lacks what the load could keep (a file
// parsed now, a rule known to compile now) or holds what is gone.
void UpdateCache(const RuleCache& cache, const std::vector<std::string>& files,
                 const std::vector<FileResult>& results, const FolderMemo& memo) {
  size_t fromCache = 0;
  // Bits learnt under another mapping are replaced by this one's.
  bool changed = (cache.MappingKnown() && !cache.CompilesHold()) || memo.changed();
  for (const FileResult& r : results) {
    if (r.fromShape) {
      fromCache++;
    } else if (r.cached != nullptr) {
      changed = changed || r.store == nullptr || r.cached->compiles != r.store->compiles ||
                r.cached->literals != r.store->literals || r.cached->shape != r.store->shape;
      fromCache++;
    } else if (r.store != nullptr && r.store->storable) {
      changed = true;
    }
  }
  // Mostly, as on every warm load, nothing is to be written.
  if (!changed && fromCache == cache.size()) return;
  std::vector<CacheEntry> entries;
  entries.reserve(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    const FileResult& r = results[i];
    if (r.fromShape) {
      // Kept as it is (should its rest be damaged after all, left out).
      CacheEntry e;
      if (RuleCache::Open(*r.cached, &e)) entries.push_back(e);
    } else if (r.cached != nullptr && r.store != nullptr) {
      CacheEntry e = *r.cached;
      e.compiles = r.store->compiles;
      e.literals = r.store->literals;
      e.shape = r.store->shape;
      entries.push_back(e);
    } else if (r.store != nullptr && r.store->storable) {
      const FileStore& f = *r.store;
      CacheEntry e;
      e.path = files[i];
      e.stamp = f.stamp;
      e.kind = f.kind;
      e.body = f.body;
      e.compiles = f.compiles;
      e.literals = f.literals;
      e.shape = f.shape;
      entries.push_back(e);
    }
  }
  cache.Write(entries, memo.made());
}

// What the log source mapping is, as far as the rule cache can tell: the
// built-in one (the cache is of this build already), a file as it stands
// now, or nothing known.
std::string MappingIdentity(const LoadOptions& options) {
  if (options.logSources == nullptr || options.logSources == &LogSourceMap::Builtin()) return "built-in";
  FileStamp stamp;
  if (options.mappingFile.empty() || !StampFile(options.mappingFile, &stamp)) return {};
  std::error_code ec;
  std::string path = std::filesystem::absolute(options.mappingFile, ec).string();
  if (ec) return {};
  return "file\n" + path + "\n" + std::to_string(stamp.size) + "\n" + std::to_string(stamp.inode) + "\n" +
         std::to_string(stamp.modifiedNs) + "\n" + std::to_string(stamp.changedNs);
}

}  // namespace

errors::Error RuleSet::Load(const std::vector<std::string>& paths, const LoadOptions& options, RuleSet* out,
                            LoadReport* report) {
  *out = RuleSet();
  *report = LoadReport();
  auto warn = [&](const std::string& line) {
    if (options.onWarning) options.onWarning(line);
    report->warnings.push_back(line);
  };
  auto cacheOwned = std::make_unique<RuleCache>();
  RuleCache& cache = *cacheOwned;
  const bool caching = cache.Locate(options.cacheFolder, paths);
  if (caching) cache.SetMapping(MappingIdentity(options));
  // The cache comes first: it tells which folders need not be read again.
  if (caching) cache.Read();
  // With processors to spare, the built-in log source mapping (when it is
  // the one) is read while the folders are listed, unless the cache's
  // shapes hold: rules built from them need no mapping.
  const bool builtinMapping = options.logSources == nullptr;
  std::thread reader;
  if (builtinMapping && !(caching && cache.CompilesHold()) && evtx::MaxJobs > 1) {
    try {
      reader = std::thread([] { LogSourceMap::Builtin(); });
    } catch (const std::system_error&) {
    }
  }
  std::vector<std::string> files;
  std::vector<std::string> listProblems;
  // On one processor the files are stamped as they are listed, from their
  // open folder; with more, the stamps are taken on every processor with
  // the rest of each file's work (from the folders the memo opened).
  std::vector<ListedStamp> stamps;
  FolderMemo memo(caching ? cache.listing() : std::string_view(), WallClockNs());
  memo.leaveStamps = evtx::MaxJobs > 1;
  errors::Error listErr =
      ListRuleFiles(paths, &files, &listProblems, caching ? &stamps : nullptr, caching ? &memo : nullptr);
  if (reader.joinable()) reader.join();
  for (const std::string& p : listProblems) warn(p);
  if (listErr) return listErr;

  Impl& impl = *out->impl_;
  std::vector<FileResult> results;
  FileLoad load;
  load.options = &options;
  load.cache = caching ? &cache : nullptr;
  load.shapes = caching && cache.CompilesHold();
  LoadFiles(files, stamps, load, &results);
  if (caching) UpdateCache(cache, files, results, memo);
  size_t documents = 0;
  for (const FileResult& result : results) documents += result.outcomes.size();
  impl.rules.reserve(documents);
  for (FileResult& result : results) {
    for (const std::string& w : result.warnings) warn(w);
    if (result.cached != nullptr) report->cachedFiles++;
    if (result.fromShape) report->shapedFiles++;
    for (DocumentOutcome& o : result.outcomes) {
      switch (o.kind) {
        case DocumentOutcome::Kind::Rule:
          impl.rules.push_back(std::move(o.rule));
          break;
        case DocumentOutcome::Kind::Correlation:
          impl.correlations.push_back(std::move(o.correlation));
          break;
        case DocumentOutcome::Kind::Skipped:
          report->skipped[o.reason]++;
          break;
        case DocumentOutcome::Kind::Bad:
          break;
      }
    }
  }
  if (documents == 0) {
    *out = RuleSet();
    return errors::Error::New("no rules in " + JoinPaths(paths));
  }
  if (caching) impl.cache = std::move(cacheOwned);
  // (A vector moved keeps its strings where they are: the rules' pointers
  // to their paths hold.)
  impl.files = std::move(files);
  report->loaded = impl.rules.size();
  // The index and the prefilter read the rules alone: with processors to
  // spare, they are built at once. What the files gave, and the folders
  // left open for their stamps, are done with then: thousands of blocks to
  // free and hundreds of folders to close, which the prefilter's thread
  // does after, while the program goes on.
  if (evtx::MaxJobs > 1) {
    std::promise<void> built;
    std::future<void> prefilterBuilt = built.get_future();
    try {
      impl.tidying = std::thread([&prefilter = impl.prefilter, &rules = impl.rules, built = std::move(built),
                                  results = std::move(results), folders = OpenFolders{memo.TakeFolders()}]() mutable {
        prefilter.Build(rules);
        built.set_value();
        results = std::vector<FileResult>();
        folders = OpenFolders();
      });
    } catch (const std::system_error&) {
    }
    impl.index.Build(impl.rules);
    if (impl.tidying.joinable()) {
      prefilterBuilt.wait();
      return {};
    }
  } else {
    impl.index.Build(impl.rules);
  }
  impl.prefilter.Build(impl.rules);
  return {};
}

size_t RuleSet::size() const { return impl_->rules.size(); }

const RuleInfo& RuleSet::Info(size_t rule) const { return impl_->rules[rule]->Info(); }

bool RuleSet::AnyFor(std::string_view channel, int64_t eventID) const { return impl_->index.AnyFor(channel, eventID); }

Need RuleSet::Needs(std::string_view channel, int64_t eventID) const { return impl_->index.Needs(channel, eventID); }

bool RuleSet::TextMayMatch(std::string_view channel, int64_t eventID, std::string_view json) const {
  return impl_->prefilter.MayMatch(channel, eventID, json);
}

const TextSearch* RuleSet::TextSearchFor(std::string_view channel, int64_t eventID) const {
  return impl_->prefilter.For(channel, eventID);
}

void RuleSet::Match(std::string_view channel, int64_t eventID, const EventView& event,
                    std::vector<uint32_t>* hits) const {
  impl_->index.Match(impl_->rules, channel, eventID, event, hits);
}

void RuleSet::Match(std::string_view channel, int64_t eventID, const EventView& event, const RuleMarks& textFound,
                    std::vector<uint32_t>* hits) const {
  impl_->index.Match(impl_->rules, channel, eventID, event, hits, &textFound);
}

void RuleSet::MatchEveryRule(std::string_view channel, int64_t eventID, const EventView& event,
                             std::vector<uint32_t>* hits) const {
  std::string folded = FoldChannel(channel);
  for (uint32_t r = 0; r < impl_->rules.size(); r++) {
    const CompiledRule& rule = *impl_->rules[r];
    for (size_t a = 0; a < rule.alternatives.size(); a++) {
      const CompiledAlternative& alt = rule.alternatives[a];
      if (!alt.channel.empty() && alt.channel != folded) continue;
      bool idOk = alt.eventIds.empty();
      for (int64_t id : alt.eventIds) idOk = idOk || id == eventID;
      if (idOk && rule.MatchDetection(a, event)) {
        hits->push_back(r);
        break;
      }
    }
  }
}

const std::vector<std::unique_ptr<CorrelationRule>>& RuleSet::Correlations() const { return impl_->correlations; }

}  // namespace detect
