/*
 * Decides what becomes of one rule document through a chain of checks, where the first that fails
 * settles the outcome as skipped or bad and ends the work. Cheap checks on status, log source and
 * level come before the detection is parsed and compiled. What the cache knows can replace two
 * later steps: compiling the matchers, which is then deferred, and working out the required texts.
 */
#include "detect/rules/rule_document.h"


#include "detect/correlation/correlation_rule.h"
#include "detect/rules/required_literals.h"
#include "detect/rules/yaml_file.h"

namespace detect {

namespace {

void Skip(DocumentOutcome* out, std::string reason) {
  out->kind = DocumentOutcome::Kind::Skipped;
  out->reason = std::move(reason);
}

void Bad(DocumentOutcome* out, std::string problem) {
  out->kind = DocumentOutcome::Kind::Bad;
  out->problems.push_back(std::move(problem));
}

// id, name, title, level and tags; false (with the problem) for a level
// that is not one of the five.
bool ReadInfo(const RuleNode& doc, const std::string& path, RuleInfo* info, DocumentOutcome* out) {
  info->id = ScalarText(MapValue(doc, "id"));
  info->name = ScalarText(MapValue(doc, "name"));
  info->title = ScalarText(MapValue(doc, "title"));
  info->path = path;
  const RuleNode& tags = MapValue(doc, "tags");
  if (tags.IsSequence()) {
    for (const RuleNode& t : tags.items) {
      // Tags that are not scalars are dropped without a problem.
      if (t.IsScalar()) info->tags.push_back(t.text);
    }
  }
  // The format leaves the level optional with no default; a rule without
  // one is taken as medium, the middle of the scale.
  info->level = Level::Medium;
  // An empty `level:` counts as absent and keeps the medium set above; only a written value can
  // fail.
  const RuleNode& level = MapValue(doc, "level");
  if (level.IsDefined() && !level.IsNull()) {
    const std::string& text = ScalarText(level);
    if (!ParseLevel(text, &info->level)) {
      Bad(out, "unknown level \"" + text + "\"");
      return false;
    }
  }
  return true;
}

// Only a missing, null or non-map logsource is a problem here; the three fields are read without
// checking that they are present.
bool ReadLogSource(const RuleNode& doc, LogSource* source, DocumentOutcome* out) {
  const RuleNode& node = MapValue(doc, "logsource");
  if (!node.IsDefined() || node.IsNull()) {
    Bad(out, "no logsource");
    return false;
  }
  if (!node.IsMap()) {
    Bad(out, "logsource is not a map");
    return false;
  }
  source->product = ScalarText(MapValue(node, "product"));
  source->category = ScalarText(MapValue(node, "category"));
  source->service = ScalarText(MapValue(node, "service"));
  return true;
}

}  // namespace

// Expects a fresh `out`: problems and renames are appended, and nothing left from an earlier
// document is cleared.
void LoadRuleDocument(const RuleNode& doc, const std::string& path, const LoadOptions& options,
                      DocumentOutcome* out, const KnownOfDocument& known) {
  const bool compiles = known.compiles;
  // Correlations leave the function here, so the status, log source and level checks below do not
  // see them.
  if (MapValue(doc, "correlation").IsDefined()) {
    std::unique_ptr<CorrelationRule> correlation;
    if (auto err = ParseCorrelationDocument(ToYamlNode(doc), path, &correlation)) {
      Bad(out, err.message());
      return;
    }
    if (!correlation) {
      Bad(out, "correlation could not be read");
      return;
    }
    out->kind = DocumentOutcome::Kind::Correlation;
    out->correlation = std::move(correlation);
    return;
  }
  // Meta filters tune other rules; this engine does not apply them.
  if (MapValue(doc, "filter").IsDefined() && !MapValue(doc, "detection").IsDefined()) {
    // A document with both `filter` and `detection` does not come here but goes on as a rule.
    Skip(out, kSkipFilter);
    return;
  }
  const std::string& status = ScalarText(MapValue(doc, "status"));
  if (status == "deprecated") return Skip(out, kSkipDeprecated);
  if (status == "unsupported") return Skip(out, kSkipUnsupportedStatus);

  LogSource source;
  if (!ReadLogSource(doc, &source, out)) return;
  const LogSourceMap& sources = options.logSources != nullptr ? *options.logSources : LogSourceMap::Builtin();
  // Asked before the lookup, so a rule for another product gets that reason rather than an unknown
  // log source.
  if (!sources.ForWindows(source)) return Skip(out, kSkipOtherProduct);
  std::vector<LogSourceTarget> targets = sources.Find(source);
  if (targets.empty()) return Skip(out, kSkipUnknownLogSource);

  auto rule = std::make_unique<CompiledRule>();
  if (!ReadInfo(doc, path, &rule->info, out)) return;
  // Set before the level check returns, so that a rule skipped for its level still reports it and
  // a later load with another minimum can decide anew.
  out->leveled = true;
  out->level = rule->info.level;
  if (rule->info.level < options.minLevel) return Skip(out, kSkipBelowLevel);

  DetectionItems detection;
  if (auto err = ParseDetection(MapValue(doc, "detection"), &detection)) return Bad(out, err.message());
  // One aggregation among several conditions skips the whole rule. This runs before ParseCondition
  // so that such a rule counts as skipped, whatever the parser would make of the text.
  for (const std::string& text : detection.conditions) {
    if (HasAggregation(text)) return Skip(out, kSkipAggregation);
  }
  std::vector<std::string> names;
  names.reserve(detection.selections.size());
  for (const SelectionItems& s : detection.selections) names.push_back(s.name);
  if (auto err = ParseCondition(detection.conditions, names, &rule->condition)) return Bad(out, err.message());

  CompileProblems problems;
  // When the document is known to compile, CompileRule is not called at all and DeferRule below
  // takes its place. Otherwise a failure with errors makes the rule bad, even if something
  // unsupported was also met; with no errors it is only skipped.
  if (!compiles && !CompileRule(detection, targets, rule.get(), &problems)) {
    if (!problems.errors.empty()) {
      out->kind = DocumentOutcome::Kind::Bad;
      out->problems = std::move(problems.errors);
    } else {
      Skip(out, problems.unsupported);
    }
    return;
  }
  // Separate from `compiles`: known texts are used even when the rule had to be compiled in this
  // load.
  if (known.literals != nullptr && known.literals->known) {
    rule->needsText = known.literals->needsText;
    rule->texts = known.literals->texts;
  } else {
    // Reads the parsed condition and the detection, so it has to run before the detection is moved
    // away below.
    rule->needsText = RequiredLiterals(rule->condition, detection, &rule->texts);
  }
  if (known.keepShape) {
    // One entry per target, in target order, copied while `targets` still holds them.
    for (const LogSourceTarget& t : targets) out->renames.push_back(t.renames);
  }
  // Hands over the detection and the targets; nothing after this may read either.
  if (compiles) DeferRule(std::move(detection), std::move(targets), rule.get());
  out->kind = DocumentOutcome::Kind::Rule;
  out->rule = std::move(rule);
}

}  // namespace detect
