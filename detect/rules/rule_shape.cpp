/*
 * Turns the outcomes of loading a rule file into flat bytes and builds them back without parsing
 * the YAML. EncodeFileShape writes the file's own warnings, then a tag and payload for each
 * document; ShapeOutcomes reads them in that same order, so a change to one side needs the same
 * change to the other. A rule's alternatives are decoded at load, while its head, condition and
 * renames stay as views into the cache entry until the DecodeShape functions are called on them.
 * ShapeDetection goes back to the stored documents, or to the file itself, for the detection.
 */
#include "detect/rules/rule_shape.h"

#include <exception>

#include "detect/correlation/correlation_rule.h"
#include "detect/rules/compiled_rule.h"
#include "detect/rules/rule_collection.h"
#include "detect/rules/rule_node_codec.h"
#include "detect/rules/yaml_file.h"

namespace detect {

namespace {

// A document's tag: its kind in the low bits, and whether its level was
// read (a level byte follows).
enum ShapeKind : uint8_t { kRule = 0, kSkipped = 1, kBad = 2, kBelowLevel = 3 };
// Two bits hold the four kinds and the third bit the level flag: a bad document whose level was
// read has the tag 0x02 | 0x04 = 0x06, followed by its level byte.
constexpr uint8_t kKindMask = 0x03;
constexpr uint8_t kLeveled = 0x04;

// The count comes first, then the ids. A negative id becomes a large unsigned value here and is
// cast back by ShapeReader::Ids.
void AppendIds(std::string* out, const std::vector<int64_t>& ids) {
  AppendVarint(out, ids.size());
  for (int64_t id : ids) AppendVarint(out, static_cast<uint64_t>(id));
}

void AppendTexts(std::string* out, const std::vector<std::string>& texts) {
  AppendVarint(out, texts.size());
  for (const std::string& t : texts) AppendText(out, t);
}

// A rule is a text of its own (a later load skips one it leaves out at a
// glance); in it the pieces needed at load (alternatives, texts) lie
// between those that wait (head, condition, renames), each a text too.
void EncodeRule(const CompiledRule& rule, const DocumentOutcome& o, size_t document, std::string* out) {
  // `r` gathers the whole rule, and `piece` is one nested text at a time, cleared before it is
  // used again.
  std::string r, piece;
  AppendText(&piece, rule.info.id);
  AppendText(&piece, rule.info.name);
  AppendText(&piece, rule.info.title);
  AppendTexts(&piece, rule.info.tags);
  AppendText(&r, piece);
  piece.clear();
  const Condition& c = rule.condition;
  AppendVarint(&piece, c.nodes.size());
  for (const ConditionNode& n : c.nodes) {
    // Op, arg, first, count: ReadCondition takes them back in this order, with nothing between
    // nodes to find its place by.
    piece.push_back(static_cast<char>(n.op));
    AppendVarint(&piece, n.arg);
    AppendVarint(&piece, n.first);
    AppendVarint(&piece, n.count);
  }
  AppendVarint(&piece, c.children.size());
  for (uint32_t child : c.children) AppendVarint(&piece, child);
  AppendVarint(&piece, c.root);
  AppendText(&r, piece);
  AppendVarint(&r, rule.alternatives.size());
  for (const CompiledAlternative& alt : rule.alternatives) {
    AppendText(&r, alt.channel);
    AppendIds(&r, alt.eventIds);
    r.push_back(static_cast<char>(alt.anyEventId ? 1 : 0));
    AppendIds(&r, alt.keyIds);
  }
  r.push_back(static_cast<char>(rule.needsText ? 1 : 0));
  AppendTexts(&r, rule.texts);
  piece.clear();
  // One list of renames per alternative, empty ones included, since RenamesSound holds this count
  // against the number of alternatives.
  AppendVarint(&piece, o.renames.size());
  for (const FieldRenames& renames : o.renames) {
    AppendVarint(&piece, renames.pairs.size());
    for (const auto& [from, to] : renames.pairs) {
      AppendText(&piece, from);
      AppendText(&piece, to);
    }
  }
  AppendText(&r, piece);
  // The document's place in the file, by which ShapeDetection finds its detection again.
  AppendVarint(&r, document);
  AppendText(out, r);
}

// Reads what the pieces above wrote; every count is bounded by the bytes
// left, so damage never reserves memory for what is not there.
class ShapeReader {
 public:
  explicit ShapeReader(std::string_view bytes) : bytes_(bytes), in_(bytes) {}
  bool ok() const { return in_.ok(); }
  bool AtEnd() const { return in_.AtEnd(); }
  uint8_t Byte() { return in_.Byte(); }
  std::string_view Text() { return in_.Text(); }
  // A value beyond 32 bits fails the reader; what is returned then is cut short, so callers must
  // check ok() or Done() before relying on it.
  uint32_t Small() {
    uint64_t v = in_.Varint();
    if (v > UINT32_MAX) in_.Fail();
    return static_cast<uint32_t>(v);
  }
  // Every counted element takes at least one byte, so a count above the bytes left must be damage:
  // 1000 with 12 bytes to go fails the reader and gives 0, and the caller's resize or loop does
  // nothing.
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
  // Reads past texts without keeping them.
  void SkipTexts() {
    for (uint64_t n = Count(), i = 0; i < n && ok(); i++) in_.Text();
  }
  // Reads past texts, giving the bytes they took (as ForEachText reads
  // them).
  std::string_view TextsBytes() {
    // The span includes the leading count. With 40 bytes in all, 30 left before and 18 after, it
    // is the 12 bytes from offset 10.
    const size_t before = in_.Remaining();
    SkipTexts();
    if (!ok()) return {};
    return bytes_.substr(bytes_.size() - before, before - in_.Remaining());
  }
  bool Done() const { return ok() && AtEnd(); }

 private:
  std::string_view bytes_;
  ByteReader in_;
};

// Fills the condition and then checks its indices, so that code walking the tree need not check
// bounds. On false `c` may be half filled; DecodeShapeCondition resets it.
bool ReadCondition(ShapeReader& in, Condition* c) {
  c->nodes.resize(in.Count());
  for (ConditionNode& n : c->nodes) {
    uint8_t op = in.Byte();
    if (op > static_cast<uint8_t>(ConditionNode::Op::AtLeast)) return false;
    n.op = static_cast<ConditionNode::Op>(op);
    n.arg = in.Small();
    n.first = in.Small();
    n.count = in.Small();
  }
  c->children.resize(in.Count());
  for (uint32_t& child : c->children) child = in.Small();
  c->root = in.Small();
  // The root check also refuses a condition without nodes, as no root is below 0.
  if (!in.Done() || c->root >= c->nodes.size()) return false;
  // Children come before their parents, as the parser makes them: no walk
  // of the tree can go round in circles.
  for (uint32_t i = 0; i < c->nodes.size(); i++) {
    const ConditionNode& n = c->nodes[i];
    // Compared by subtraction because first + count could wrap in 32 bits. With 5 children and
    // first = 3, a count of 2 passes and 3 is refused.
    if (n.first > c->children.size() || n.count > c->children.size() - n.first) return false;
    if (n.op == ConditionNode::Op::Not && n.count != 1) return false;
    for (uint32_t k = 0; k < n.count; k++) {
      // Node 4 may name nodes 0 to 3 as its children; naming itself or node 5 is refused.
      if (c->children[n.first + k] >= i) return false;
    }
  }
  return true;
}

// Whether the head reads through as one (what MakeInfo will read).
bool HeadSound(std::string_view bytes) {
  ShapeReader in(bytes);
  in.Text();
  in.Text();
  in.Text();
  in.SkipTexts();
  return in.Done();
}

// Reads the renames through without keeping them, and makes sure there is one list for each
// alternative, so the two can be paired by index later.
bool RenamesSound(std::string_view bytes, size_t alternatives) {
  ShapeReader in(bytes);
  if (in.Count() != alternatives) return false;
  for (size_t a = 0; a < alternatives && in.ok(); a++) {
    for (uint64_t n = in.Count(), i = 0; i < n && in.ok(); i++) {
      in.Text();
      in.Text();
    }
  }
  return in.Done();
}

// The rule at load: what the index and the prefilter read; the rest waits.
bool DecodeRule(std::string_view bytes, const std::string* path, const CacheEntry& entry, CompiledRule* rule) {
  ShapeReader in(bytes);
  DeferredShape deferred;
  deferred.set = true;
  deferred.path = path;
  deferred.rest = entry.rest;
  deferred.restSum = entry.restSum;
  // Only a view into the entry's shape is taken here, as for the condition and renames: the
  // entry's bytes must stay in place as long as the rule.
  deferred.head = in.Text();
  deferred.condition = in.Text();
  rule->alternatives.resize(in.Count());
  for (CompiledAlternative& alt : rule->alternatives) {
    alt.channel = in.Text();
    in.Ids(&alt.eventIds);
    alt.anyEventId = in.Byte() != 0;
    in.Ids(&alt.keyIds);
  }
  rule->needsText = in.Byte() != 0;
  // Kept with their count in front, undecoded; reading past them still finds a text that runs over
  // the end.
  rule->shapeTexts = in.TextsBytes();
  deferred.renames = in.Text();
  deferred.document = in.Small();
  // Head and renames are read through now, so damage in them refuses the shape while the file can
  // still be loaded in full. The condition is only cut out here, and its contents are checked by
  // DecodeShapeCondition.
  if (!in.Done() || !HeadSound(deferred.head) || !RenamesSound(deferred.renames, rule->alternatives.size())) {
    return false;
  }
  rule->Defer(deferred);
  return true;
}

}  // namespace

// Everything goes into a local string first, so that each return of false leaves `out` as it was.
bool EncodeFileShape(const std::vector<std::string>& warnings, size_t fileWarnings,
                     const std::vector<DocumentOutcome>& outcomes, std::string* out) {
  std::string shape;
  AppendVarint(&shape, fileWarnings);
  for (size_t i = 0; i < fileWarnings; i++) AppendText(&shape, warnings[i]);
  // The next warning not yet given to a document. With one file warning and bad documents of 2 and
  // 1 problems, they take warnings 1 to 2 and then 3, and there must be exactly 4 in all.
  size_t line = fileWarnings;
  AppendVarint(&shape, outcomes.size());
  for (size_t d = 0; d < outcomes.size(); d++) {
    const DocumentOutcome& o = outcomes[d];
    uint8_t kind = kRule;
    switch (o.kind) {
      case DocumentOutcome::Kind::Correlation:
        return false;
      case DocumentOutcome::Kind::Rule:
        kind = kRule;
        break;
      case DocumentOutcome::Kind::Skipped:
        // Kept apart from other skips because it depends on the level asked for: a later load with
        // a lower minimum must see that no compiled rule was stored.
        kind = o.reason == kSkipBelowLevel ? kBelowLevel : kSkipped;
        break;
      case DocumentOutcome::Kind::Bad:
        kind = kBad;
        break;
    }
    // A rule without its level could not be held against another load's minimum, and renames that
    // do not pair with the alternatives would be refused on reading.
    if (kind == kRule && (!o.rule || !o.leveled || o.renames.size() != o.rule->alternatives.size())) return false;
    shape.push_back(static_cast<char>(kind | (o.leveled ? kLeveled : 0)));
    if (o.leveled) shape.push_back(static_cast<char>(o.level));
    if (kind == kSkipped) AppendText(&shape, o.reason);
    if (kind == kBad) {
      if (line + o.problems.size() > warnings.size()) return false;
      AppendVarint(&shape, o.problems.size());
      // The text stored is the finished warning; `problems` gives only how many belong to this
      // document.
      for (size_t p = 0; p < o.problems.size(); p++) AppendText(&shape, warnings[line++]);
    }
    if (kind == kRule) EncodeRule(*o.rule, o, d, &shape);
  }
  // A warning left over belongs to no document and would be lost on the next load, so the file
  // gets no shape.
  if (line != warnings.size()) return false;
  out->append(shape);
  return true;
}

bool ShapeOutcomes(const CacheEntry& entry, const std::string* path, const LoadOptions& options,
                   std::vector<std::string>* warnings, std::vector<DocumentOutcome>* outcomes) {
  const std::string_view shape = entry.shape;
  const size_t warningsBefore = warnings->size();
  const size_t outcomesBefore = outcomes->size();
  // Cuts both lists back to their length on entry, so what the caller had gathered from other
  // files stays.
  auto fail = [&] {
    warnings->resize(warningsBefore);
    outcomes->resize(outcomesBefore);
    return false;
  };
  ShapeReader in(shape);
  for (uint64_t n = in.Count(), i = 0; i < n && in.ok(); i++) warnings->emplace_back(in.Text());
  const uint64_t docs = in.Count();
  outcomes->reserve(outcomesBefore + docs);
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
    // Say a document was left out under a minimum of Critical, and the minimum is now its own
    // level: its rule is wanted, but the shape holds none, so the file has to be loaded in full.
    if (kind == kBelowLevel && !below) return fail();
    if (kind == kRule && !o.leveled) return fail();
    // Too low a level overrides whatever the document was, even a bad one. The payload is still
    // read below, though not used, because the next document's tag starts after it.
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
        std::string_view bytes = in.Text();
        if (below) break;
        auto rule = std::make_unique<CompiledRule>();
        // The level comes from the document's tag; neither the rule's bytes nor its head repeat
        // it.
        rule->info.level = o.level;
        if (!DecodeRule(bytes, path, entry, rule.get())) return fail();
        o.kind = DocumentOutcome::Kind::Rule;
        o.rule = std::move(rule);
        break;
      }
      default:
        break;
    }
  }
  // A failed read merely ends the loops above, so it is caught here, as are bytes left after the
  // last document.
  if (!in.Done()) return fail();
  return true;
}

// Sets id, name, title and tags only; the level was already set by ShapeOutcomes. On false `info`
// may be partly overwritten.
bool DecodeShapeHead(std::string_view bytes, RuleInfo* info) {
  ShapeReader in(bytes);
  info->id = in.Text();
  info->name = in.Text();
  info->title = in.Text();
  in.Texts(&info->tags);
  return in.Done();
}

bool DecodeShapeCondition(std::string_view bytes, Condition* out) {
  ShapeReader in(bytes);
  *out = Condition();
  if (ReadCondition(in, out)) return true;
  *out = Condition();
  return false;
}

// Gives one target per alternative, in the order EncodeRule wrote them.
bool DecodeShapeRenames(std::string_view bytes, std::vector<LogSourceTarget>* targets) {
  ShapeReader in(bytes);
  targets->clear();
  targets->resize(in.Count());
  for (LogSourceTarget& t : *targets) {
    for (uint64_t n = in.Count(), i = 0; i < n && in.ok(); i++) {
      // Read into a local first: the order in which a call's arguments are evaluated is
      // unspecified, and two reads in one call could swap the names.
      std::string from(in.Text());
      t.renames.pairs.emplace_back(std::move(from), std::string(in.Text()));
    }
  }
  return in.Done();
}

errors::Error ShapeDetection(const DeferredShape& shape, DetectionItems* out) {
  std::vector<RuleNode> docs;
  // The cache's documents are the file's as it was loaded; should they not
  // be sound, the file is read again.
  CacheEntry stored;
  stored.rest = shape.rest;
  stored.restSum = shape.restSum;
  // The body is decoded only once Open has succeeded. If either step fails, the file at `path`
  // takes its place, and without a path there is nothing to fall back on.
  if (!RuleCache::Open(stored, &stored) || !DecodeRuleDocuments(stored.body, &docs)) {
    if (shape.path == nullptr) return errors::Error::New("its documents are gone");
    if (errors::Error err = ReadYamlFile(*shape.path, &docs)) return err;
  }
  std::vector<CollectedDocument> collected;
  std::vector<CollectionProblem> problems;
  try {
    CollectRuleDocuments(std::move(docs), &collected, &problems);
  } catch (const std::exception& e) {
    return errors::Error::New(e.what());
  }
  // The file read again may hold fewer documents than when the shape was made, so the stored index
  // is checked before use.
  if (shape.document >= collected.size()) return errors::Error::New("its document is gone");
  return ParseDetection(MapValue(collected[shape.document].node, "detection"), out);
}

}  // namespace detect
