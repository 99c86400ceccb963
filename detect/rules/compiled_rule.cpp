#include "detect/rules/compiled_rule.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "detect/rules/event_id_keys.h"
#include "detect/rules/rule_shape.h"
#include "log/log.h"

namespace detect {

std::string FoldChannel(std::string_view channel) {
  std::string out(channel);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view KeptChannel(std::string_view folded) {
  // Never freed: rules of any set, vigil's reloads included, may view them
  // to the end.
  static std::mutex* mu = new std::mutex;
  static auto* kept = new std::unordered_set<std::string>;
  std::lock_guard lock(*mu);
  return *kept->emplace(folded).first;
}

namespace {

// An unsupported feature is not the rule's fault: the rule is skipped for
// it, without a warning.
bool IsUnsupported(const std::string& message) { return message.rfind("unsupported modifier", 0) == 0; }

void Note(std::vector<std::string>* list, const std::string& message) {
  if (std::find(list->begin(), list->end(), message) == list->end()) list->push_back(message);
}

}  // namespace

// The names an item reads under `renames`: its field and, for a field
// reference, the fields its values name. Alternatives that resolve an item
// to the same names share its compiled matcher (process creation's two
// alternatives differ only in a few fields).
std::string ResolvedNames(const DetectionItem& item, const FieldRenames& renames) {
  std::string out(renames.Apply(item.field));
  if (std::find(item.modifiers.begin(), item.modifiers.end(), "fieldref") != item.modifiers.end()) {
    for (const RuleValue& v : item.values) {
      out += '\0';
      out += renames.Apply(v.text);
    }
  }
  return out;
}

struct RuleCompiler {
  // Matchers by the items' positions as written: [selection][group][item];
  // empty where an item did not compile.
  using Slots = std::vector<std::vector<std::vector<std::shared_ptr<const ItemMatcher>>>>;

  static std::shared_ptr<const ItemMatcher> Compile(const DetectionItem& item, const std::string& selection,
                                                    const FieldRenames& renames, CompileProblems* problems) {
    std::unique_ptr<ItemMatcher> m;
    errors::Error err = CompileItem(item, renames, &m);
    if (!err && !m) err = errors::Error::New("item compiled to nothing");
    if (!err) return std::shared_ptr<const ItemMatcher>(std::move(m));
    if (IsUnsupported(err.message())) {
      if (problems->unsupported.empty()) problems->unsupported = err.message();
    } else {
      std::string where = item.field.empty() ? "keywords" : "field \"" + item.field + "\"";
      Note(&problems->errors, "selection \"" + selection + "\" " + where + ": " + err.message());
    }
    return nullptr;
  }

  static void Build(const DetectionItems& detection, const Slots& slots, CompiledAlternative* alt) {
    for (size_t s = 0; s < detection.selections.size(); s++) {
      const SelectionItems& selection = detection.selections[s];
      CompiledSelection compiled;
      for (size_t g = 0; g < selection.groups.size(); g++) {
        // The event id is the cheapest item to test and the one most
        // likely to fail, so it goes first; an AND does not depend on the
        // order.
        std::vector<std::shared_ptr<const ItemMatcher>> group;
        for (int pass = 0; pass < 2; pass++) {
          for (size_t i = 0; i < selection.groups[g].size(); i++) {
            bool eventId = selection.groups[g][i].field == "EventID";
            if (eventId == (pass == 0) && slots[s][g][i]) group.push_back(slots[s][g][i]);
          }
        }
        compiled.groups_.push_back(std::move(group));
      }
      alt->selections.push_back(std::move(compiled));
    }
  }
};

namespace {

// Each target's alternative without its selections.
void AddAlternatives(const DetectionItems& detection, const std::vector<LogSourceTarget>& targets, CompiledRule* rule) {
  for (const LogSourceTarget& target : targets) {
    CompiledAlternative alt;
    alt.channel = KeptChannel(FoldChannel(target.channel));
    alt.eventIds = target.eventIds;
    EventIdKeys keys = WithTargetIds(PinnedEventIds(rule->condition, detection, target.renames), target.eventIds);
    alt.anyEventId = keys.any;
    alt.keyIds = std::move(keys.ids);
    rule->alternatives.push_back(std::move(alt));
  }
}

// The selections of every alternative (made by AddAlternatives).
bool CompileSelections(const DetectionItems& detection, const std::vector<LogSourceTarget>& targets,
                       CompiledRule* rule, CompileProblems* problems) {
  std::vector<RuleCompiler::Slots> compiled(targets.size());
  for (size_t a = 0; a < targets.size(); a++) {
    const LogSourceTarget& target = targets[a];
    RuleCompiler::Slots& slots = compiled[a];
    slots.resize(detection.selections.size());
    for (size_t s = 0; s < detection.selections.size(); s++) {
      const SelectionItems& selection = detection.selections[s];
      slots[s].resize(selection.groups.size());
      for (size_t g = 0; g < selection.groups.size(); g++) {
        slots[s][g].resize(selection.groups[g].size());
        for (size_t i = 0; i < selection.groups[g].size(); i++) {
          const DetectionItem& item = selection.groups[g][i];
          std::string names = ResolvedNames(item, target.renames);
          for (size_t b = 0; b < a && !slots[s][g][i]; b++) {
            if (compiled[b][s][g][i] && ResolvedNames(item, targets[b].renames) == names) {
              slots[s][g][i] = compiled[b][s][g][i];
            }
          }
          if (!slots[s][g][i]) slots[s][g][i] = RuleCompiler::Compile(item, selection.name, target.renames, problems);
        }
      }
    }
    RuleCompiler::Build(detection, slots, &rule->alternatives[a]);
  }
  return problems->errors.empty() && problems->unsupported.empty();
}

// Matchers made on first use: a rule is compiled once whichever threads
// reach it. The locks are striped by rule, so threads meeting different
// rules for the first time at once (as every thread does early in a run)
// compile them side by side.
std::mutex& DeferredMutexOf(const void* rule) {
  static std::mutex stripes[64];
  return stripes[(reinterpret_cast<uintptr_t>(rule) >> 6) % 64];
}

}  // namespace

bool CompileRule(const DetectionItems& detection, const std::vector<LogSourceTarget>& targets, CompiledRule* rule,
                 CompileProblems* problems) {
  AddAlternatives(detection, targets, rule);
  return CompileSelections(detection, targets, rule, problems);
}

void DeferRule(DetectionItems detection, std::vector<LogSourceTarget> targets, CompiledRule* rule) {
  AddAlternatives(detection, targets, rule);
  auto deferred = std::make_unique<DeferredMatchers>();
  deferred->detection = std::move(detection);
  deferred->targets = std::move(targets);
  rule->Defer(std::move(deferred));
}

void CompiledRule::Defer(std::unique_ptr<DeferredMatchers> deferred) {
  deferred_ = std::move(deferred);
  ready_.store(false, std::memory_order_release);
}

void CompiledRule::Defer(const DeferredShape& shape) {
  shape_ = shape;
  infoReady_.store(false, std::memory_order_release);
  ready_.store(false, std::memory_order_release);
}

namespace {

// Whether every selection the condition names is one of `count`.
bool SelectionsWithin(const Condition& condition, size_t count) {
  for (const ConditionNode& n : condition.nodes) {
    if (n.op == ConditionNode::Op::Selection && n.arg >= count) return false;
  }
  return true;
}

}  // namespace

bool CompiledRule::MatchersFromShape(CompileProblems* problems) const {
  auto* self = const_cast<CompiledRule*>(this);
  DetectionItems detection;
  std::vector<LogSourceTarget> targets;
  if (!DecodeShapeCondition(shape_.condition, &self->condition) ||
      !DecodeShapeRenames(shape_.renames, &targets)) {
    problems->errors.push_back("its shape in the rule cache is damaged");
    return false;
  }
  if (errors::Error err = ShapeDetection(shape_, &detection)) {
    problems->errors.push_back(err.message());
    return false;
  }
  if (targets.size() != alternatives.size() || !SelectionsWithin(condition, detection.selections.size())) {
    problems->errors.push_back("its detection changed");
    return false;
  }
  return CompileSelections(detection, targets, self, problems);
}

// Info is asked for from many threads (each hit's output names its rule).
std::mutex infoMutex;

void CompiledRule::MakeInfo() const {
  std::lock_guard<std::mutex> lock(infoMutex);
  if (infoReady_.load(std::memory_order_relaxed)) return;
  auto* self = const_cast<CompiledRule*>(this);
  // The head was read through once at load: it decodes.
  DecodeShapeHead(shape_.head, &self->info);
  if (shape_.path != nullptr) self->info.path = *shape_.path;
  infoReady_.store(true, std::memory_order_release);
}

void CompiledRule::MakeMatchers() const {
  std::lock_guard<std::mutex> lock(DeferredMutexOf(this));
  if (ready_.load(std::memory_order_relaxed)) return;
  auto* self = const_cast<CompiledRule*>(this);
  CompileProblems problems;
  bool compiled = false;
  if (deferred_) {
    compiled = CompileSelections(deferred_->detection, deferred_->targets, self, &problems);
  } else if (shape_.set) {
    compiled = MatchersFromShape(&problems);
  }
  if (!compiled) {
    // It compiled when the cache learnt of it; should it not now, the rule
    // matches nothing rather than something less than it says, and says so.
    const std::string& why = !problems.errors.empty() ? problems.errors.front() : problems.unsupported;
    const RuleInfo& named = Info();
    Warnf("{}: rule \"{}\" did not compile when first needed ({}); it matches nothing", named.path, named.title,
          why);
    for (CompiledAlternative& alt : self->alternatives) alt.selections.clear();
    self->condition = Condition();
    self->condition.nodes.push_back({ConditionNode::Op::Or, 0, 0, 0});
  }
  deferred_.reset();
  ready_.store(true, std::memory_order_release);
}

}  // namespace detect
