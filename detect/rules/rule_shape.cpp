#include "detect/rules/rule_shape.h"

#include "detect/correlation/correlation_rule.h"
#include "detect/rules/compiled_rule.h"
#include "detect/rules/rule_node_codec.h"

namespace detect {

namespace {

// A document's tag: its kind in the low bits, and whether its level was
// read (a level byte follows).
enum ShapeKind : uint8_t { kRule = 0, kSkipped = 1, kBad = 2, kBelowLevel = 3 };
constexpr uint8_t kKindMask = 0x03;
constexpr uint8_t kLeveled = 0x04;

void AppendIds(std::string* out, const std::vector<int64_t>& ids) {
  AppendVarint(out, ids.size());
  for (int64_t id : ids) AppendVarint(out, static_cast<uint64_t>(id));
}

void AppendTexts(std::string* out, const std::vector<std::string>& texts) {
  AppendVarint(out, texts.size());
  for (const std::string& t : texts) AppendText(out, t);
}

void EncodeRule(const CompiledRule& rule, const DocumentOutcome& o, std::string* out) {
  AppendText(out, rule.info.id);
  AppendText(out, rule.info.name);
  AppendText(out, rule.info.title);
  AppendTexts(out, rule.info.tags);
  const Condition& c = rule.condition;
  AppendVarint(out, c.nodes.size());
  for (const ConditionNode& n : c.nodes) {
    out->push_back(static_cast<char>(n.op));
    AppendVarint(out, n.arg);
    AppendVarint(out, n.first);
    AppendVarint(out, n.count);
  }
  AppendVarint(out, c.children.size());
  for (uint32_t child : c.children) AppendVarint(out, child);
  AppendVarint(out, c.root);
  AppendVarint(out, rule.alternatives.size());
  for (const CompiledAlternative& alt : rule.alternatives) {
    AppendText(out, alt.channel);
    AppendIds(out, alt.eventIds);
    out->push_back(static_cast<char>(alt.anyEventId ? 1 : 0));
    AppendIds(out, alt.keyIds);
  }
  out->push_back(static_cast<char>(rule.needsText ? 1 : 0));
  AppendTexts(out, rule.texts);
  AppendText(out, o.source.product);
  AppendText(out, o.source.category);
  AppendText(out, o.source.service);
  AppendText(out, o.detection);
}

// Reads what the pieces above wrote; every count is bounded by the bytes
// left, so damage never reserves memory for what is not there.
class ShapeReader {
 public:
  explicit ShapeReader(std::string_view bytes) : in_(bytes) {}
  bool ok() const { return in_.ok(); }
  bool AtEnd() const { return in_.AtEnd(); }
  uint8_t Byte() { return in_.Byte(); }
  std::string_view Text() { return in_.Text(); }
  uint64_t Varint() { return in_.Varint(); }
  uint32_t Small() {
    uint64_t v = in_.Varint();
    if (v > UINT32_MAX) in_.Fail();
    return static_cast<uint32_t>(v);
  }
  uint64_t Count() {
    uint64_t n = in_.Varint();
    if (n > in_.Remaining()) in_.Fail();
    return in_.ok() ? n : 0;
  }
  void Ids(std::vector<int64_t>* ids) {
    uint64_t n = Count();
    ids->resize(n);
    for (int64_t& id : *ids) id = static_cast<int64_t>(in_.Varint());
  }
  void Texts(std::vector<std::string>* texts) {
    uint64_t n = Count();
    texts->reserve(n);
    for (uint64_t i = 0; i < n && ok(); i++) texts->emplace_back(in_.Text());
  }
  void Fail() { in_.Fail(); }

 private:
  ByteReader in_;
};

bool DecodeRule(ShapeReader& in, const std::string& path, const LogSourceMap* sources, CompiledRule* rule) {
  rule->info.id = in.Text();
  rule->info.name = in.Text();
  rule->info.title = in.Text();
  in.Texts(&rule->info.tags);
  rule->info.path = path;
  Condition& c = rule->condition;
  c.nodes.resize(in.Count());
  for (ConditionNode& n : c.nodes) {
    uint8_t op = in.Byte();
    if (op > static_cast<uint8_t>(ConditionNode::Op::AtLeast)) in.Fail();
    n.op = static_cast<ConditionNode::Op>(op);
    n.arg = in.Small();
    n.first = in.Small();
    n.count = in.Small();
  }
  c.children.resize(in.Count());
  for (uint32_t& child : c.children) child = in.Small();
  c.root = in.Small();
  if (!in.ok() || c.root >= c.nodes.size()) return false;
  // Children come before their parents, as the parser makes them: no
  // walk of the tree can go round in circles.
  for (uint32_t i = 0; i < c.nodes.size(); i++) {
    const ConditionNode& n = c.nodes[i];
    if (n.first > c.children.size() || n.count > c.children.size() - n.first) return false;
    if (n.op == ConditionNode::Op::Not && n.count != 1) return false;
    for (uint32_t k = 0; k < n.count; k++) {
      if (c.children[n.first + k] >= i) return false;
    }
  }
  rule->alternatives.resize(in.Count());
  for (CompiledAlternative& alt : rule->alternatives) {
    alt.channel = in.Text();
    in.Ids(&alt.eventIds);
    alt.anyEventId = in.Byte() != 0;
    in.Ids(&alt.keyIds);
  }
  rule->needsText = in.Byte() != 0;
  in.Texts(&rule->texts);
  DeferredShape deferred;
  deferred.sources = sources;
  deferred.product = in.Text();
  deferred.category = in.Text();
  deferred.service = in.Text();
  deferred.detection = in.Text();
  if (!in.ok()) return false;
  rule->Defer(deferred);
  return true;
}

}  // namespace

bool EncodeFileShape(const std::vector<std::string>& warnings, size_t fileWarnings,
                     const std::vector<DocumentOutcome>& outcomes, std::string* out) {
  std::string shape;
  AppendVarint(&shape, fileWarnings);
  for (size_t i = 0; i < fileWarnings; i++) AppendText(&shape, warnings[i]);
  size_t line = fileWarnings;
  AppendVarint(&shape, outcomes.size());
  for (const DocumentOutcome& o : outcomes) {
    uint8_t kind = kRule;
    switch (o.kind) {
      case DocumentOutcome::Kind::Correlation:
        return false;
      case DocumentOutcome::Kind::Rule:
        kind = kRule;
        break;
      case DocumentOutcome::Kind::Skipped:
        kind = o.reason == kSkipBelowLevel ? kBelowLevel : kSkipped;
        break;
      case DocumentOutcome::Kind::Bad:
        kind = kBad;
        break;
    }
    if (kind == kRule && (!o.rule || !o.leveled)) return false;
    shape.push_back(static_cast<char>(kind | (o.leveled ? kLeveled : 0)));
    if (o.leveled) shape.push_back(static_cast<char>(o.level));
    if (kind == kSkipped) AppendText(&shape, o.reason);
    if (kind == kBad) {
      if (line + o.problems.size() > warnings.size()) return false;
      AppendVarint(&shape, o.problems.size());
      for (size_t p = 0; p < o.problems.size(); p++) AppendText(&shape, warnings[line++]);
    }
    if (kind == kRule) EncodeRule(*o.rule, o, &shape);
  }
  if (line != warnings.size()) return false;
  out->append(shape);
  return true;
}

bool ShapeOutcomes(std::string_view shape, const std::string& path, const LoadOptions& options,
                   const LogSourceMap* sources, std::vector<std::string>* warnings,
                   std::vector<DocumentOutcome>* outcomes) {
  const size_t warningsBefore = warnings->size();
  const size_t outcomesBefore = outcomes->size();
  auto fail = [&] {
    warnings->resize(warningsBefore);
    outcomes->resize(outcomesBefore);
    return false;
  };
  ShapeReader in(shape);
  for (uint64_t n = in.Count(), i = 0; i < n && in.ok(); i++) warnings->emplace_back(in.Text());
  const uint64_t docs = in.Count();
  for (uint64_t d = 0; d < docs && in.ok(); d++) {
    const uint8_t tag = in.Byte();
    const uint8_t kind = tag & kKindMask;
    if ((tag & ~(kKindMask | kLeveled)) != 0) return fail();
    DocumentOutcome& o = outcomes->emplace_back();
    if ((tag & kLeveled) != 0) {
      uint8_t level = in.Byte();
      if (level > static_cast<uint8_t>(Level::Critical)) return fail();
      o.leveled = true;
      o.level = static_cast<Level>(level);
    }
    // The level is the one thing of the load's that a shape depends on.
    const bool below = o.leveled && o.level < options.minLevel;
    if (kind == kBelowLevel && !below) return fail();
    if (kind == kRule && !o.leveled) return fail();
    if (below) {
      o.kind = DocumentOutcome::Kind::Skipped;
      o.reason = kSkipBelowLevel;
    }
    switch (kind) {
      case kSkipped: {
        std::string_view reason = in.Text();
        if (!below) {
          o.kind = DocumentOutcome::Kind::Skipped;
          o.reason = reason;
        }
        break;
      }
      case kBad: {
        uint64_t n = in.Count();
        if (!below) o.kind = DocumentOutcome::Kind::Bad;
        for (uint64_t p = 0; p < n && in.ok(); p++) {
          std::string_view line = in.Text();
          if (!below) warnings->emplace_back(line);
        }
        break;
      }
      case kRule: {
        auto rule = std::make_unique<CompiledRule>();
        rule->info.level = o.level;
        if (!DecodeRule(in, path, sources, rule.get())) return fail();
        if (!below) {
          o.kind = DocumentOutcome::Kind::Rule;
          o.rule = std::move(rule);
        }
        break;
      }
      default:
        break;
    }
  }
  if (!in.ok() || !in.AtEnd()) return fail();
  return true;
}

}  // namespace detect
