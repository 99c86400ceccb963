#include "detect/rules/rule_set.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "detect/correlation/correlation_rule.h"
#include "detect/rules/compiled_rule.h"
#include "detect/rules/rule_collection.h"
#include "detect/rules/rule_document.h"
#include "detect/rules/rule_files.h"
#include "detect/rules/rule_index.h"
#include "detect/rules/text_prefilter.h"
#include "detect/rules/yaml_file.h"
#include "evtx/format/file.h"

namespace detect {

struct RuleSet::Impl {
  std::vector<std::unique_ptr<CompiledRule>> rules;
  std::vector<std::unique_ptr<CorrelationRule>> correlations;
  RuleIndex index;
  TextPrefilter prefilter;
};

RuleSet::RuleSet() : impl_(std::make_unique<Impl>()) {}
RuleSet::~RuleSet() = default;
RuleSet::RuleSet(RuleSet&&) noexcept = default;
RuleSet& RuleSet::operator=(RuleSet&&) noexcept = default;

namespace {

// What one file gave.
struct FileResult {
  size_t documents = 0;  // rule documents seen, whatever became of them
  std::vector<DocumentOutcome> outcomes;
  std::vector<std::string> warnings;
};

void LoadFile(const std::string& path, const LoadOptions& options, FileResult* result) {
  std::vector<YAML::Node> docs;
  if (auto err = ReadYamlFile(path, &docs)) {
    result->warnings.push_back(path + ": " + err.message());
    return;
  }
  auto where = [&](int number) {
    return docs.size() > 1 ? path + " (document " + std::to_string(number) + ")" : path;
  };
  std::vector<CollectedDocument> collected;
  std::vector<CollectionProblem> problems;
  try {
    CollectRuleDocuments(docs, &collected, &problems);
  } catch (const std::exception& e) {
    result->warnings.push_back(path + ": " + e.what());
    return;
  }
  for (const CollectionProblem& p : problems) result->warnings.push_back(where(p.number) + ": " + p.message);
  if (collected.empty() && problems.empty()) result->warnings.push_back(path + ": holds no rule");
  for (const CollectedDocument& c : collected) {
    result->documents++;
    DocumentOutcome outcome;
    try {
      LoadRuleDocument(c.node, path, options, &outcome);
    } catch (const std::exception& e) {
      // yaml-cpp throws on a node of an unexpected shape; the rule is bad,
      // the load goes on.
      outcome = DocumentOutcome();
      outcome.kind = DocumentOutcome::Kind::Bad;
      outcome.problems.push_back(e.what());
    }
    if (outcome.kind == DocumentOutcome::Kind::Bad) {
      for (const std::string& p : outcome.problems) result->warnings.push_back(where(c.number) + ": " + p);
    }
    result->outcomes.push_back(std::move(outcome));
  }
}

// Reads and compiles the files on several processors (YAML parsing is most
// of the load's time); the results are kept per file and taken in file
// order, so that what loads, and in which order, does not depend on it.
void LoadFiles(const std::vector<std::string>& files, const LoadOptions& options, std::vector<FileResult>* results) {
  results->clear();
  results->resize(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) LoadFile(files[i], options, &(*results)[i]);
  };
  // As many threads as the program decodes on (every processor it may use,
  // or -j), and none idle for want of files.
  size_t threads = std::min<size_t>(static_cast<size_t>(std::max(1, evtx::MaxJobs)), files.size() / 32 + 1);
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; t++) {
    try {
      pool.emplace_back(work);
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

}  // namespace

errors::Error RuleSet::Load(const std::vector<std::string>& paths, const LoadOptions& options, RuleSet* out,
                            LoadReport* report) {
  *out = RuleSet();
  *report = LoadReport();
  auto warn = [&](const std::string& line) {
    if (options.onWarning) options.onWarning(line);
    report->warnings.push_back(line);
  };
  std::vector<std::string> files;
  std::vector<std::string> listProblems;
  errors::Error listErr = ListRuleFiles(paths, &files, &listProblems);
  for (const std::string& p : listProblems) warn(p);
  if (listErr) return listErr;

  Impl& impl = *out->impl_;
  size_t documents = 0;
  std::vector<FileResult> results;
  LoadFiles(files, options, &results);
  for (FileResult& result : results) {
    for (const std::string& w : result.warnings) warn(w);
    documents += result.documents;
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
  report->loaded = impl.rules.size();
  impl.index.Build(impl.rules);
  impl.prefilter.Build(impl.rules);
  return {};
}

size_t RuleSet::size() const { return impl_->rules.size(); }

const RuleInfo& RuleSet::Info(size_t rule) const { return impl_->rules[rule]->info; }

bool RuleSet::AnyFor(std::string_view channel, int64_t eventID) const { return impl_->index.AnyFor(channel, eventID); }

Need RuleSet::Needs(std::string_view channel, int64_t eventID) const { return impl_->index.Needs(channel, eventID); }

bool RuleSet::TextMayMatch(std::string_view channel, int64_t eventID, std::string_view json) const {
  return impl_->prefilter.MayMatch(channel, eventID, json);
}

bool RuleSet::TextMayMatch(std::string_view channel, int64_t eventID, std::string_view fixed,
                           std::atomic<uint64_t>* fixedNote, std::string_view values) const {
  return impl_->prefilter.MayMatch(channel, eventID, fixed, fixedNote, values);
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
