#include "detect/rules/required_literals.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "detect/match/case_fold.h"
#include "detect/match/encodings.h"
#include "detect/match/modifiers.h"
#include "detect/match/wildcard_pattern.h"
#include "evtx/map/sable.h"

namespace detect {

namespace {

// The texts of which at least one stands in every event matched, and
// whether they are broad: they come from the name of the event's provider,
// which every event of that provider holds (mostly in the fixed text of its
// templates), so that they pass over hardly any event of the channels the
// rule is filed under.
struct TextSet {
  std::vector<std::string> texts;
  bool broad = false;
};
// None: no text is needed.
using Needed = std::optional<TextSet>;

// The modifiers under which a value still stands as written in the field's
// text, whatever the case: a match is the value, or holds it (with windash,
// but for its dashes; encoded, as one of its encoded forms, where the last
// encoding is Base64, whose forms are text).
bool KeepsValuesAsWritten(const std::vector<std::string>& modifiers, ModifierSet* m) {
  if (ParseModifiers(modifiers, m)) return false;
  if (m->kind != ModifierSet::Kind::Pattern || m->neq) return false;
  return m->encodings.empty() || m->encodings.back() == Encoding::Base64 ||
         m->encodings.back() == Encoding::Base64Offset;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A run of literal characters of a value, as a match must find it in the
// field's text: a hex number without its "0x" and leading zeros (the text
// may be zero-padded), a GUID without its braces (the text may have none).
std::string_view AsPrinted(std::string_view piece) {
  if (piece.size() > 2 && piece[0] == '0' && (piece[1] | 0x20) == 'x' &&
      std::all_of(piece.begin() + 2, piece.end(), IsHexDigit)) {
    size_t first = piece.find_first_not_of('0', 2);
    return first == std::string_view::npos ? std::string_view("0") : piece.substr(first);
  }
  return piece;
}

// Whether `value` holds `bytes` over place `i`.
bool Covers(std::string_view value, size_t i, std::string_view bytes) {
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (i >= k && value.substr(i - k, bytes.size()) == bytes) return true;
  }
  return false;
}

// Whether the byte at `i` ends a run: wildcards and braces, the bytes of
// U+FFFD, which the JSON form may write as an escape (for a text that was
// damaged) where the map has the character, and with `dashes` (windash)
// every dash a text may have in the value's place: '-', '/', and the en
// dash, em dash and horizontal bar.
bool EndsRun(std::string_view value, size_t i, bool dashes) {
  const char c = value[i];
  if (c == '*' || c == '?' || c == '{' || c == '}') return true;
  if (dashes && (c == '-' || c == '/' || Covers(value, i, "\xE2\x80\x93") || Covers(value, i, "\xE2\x80\x94") ||
                 Covers(value, i, "\xE2\x80\x95"))) {
    return true;
  }
  return Covers(value, i, "\xEF\xBF\xBD");
}

bool IsEscape(std::string_view value, size_t i) {
  return value[i] == '\\' && i + 1 < value.size() &&
         (value[i + 1] == '*' || value[i + 1] == '?' || value[i + 1] == '\\');
}

// The longest run of plain characters of a value that every match holds:
// wildcards and braces end a run, escapes stand for their character.
// Characters beyond ASCII stay in it: matching folds ASCII letters alone, so
// they match only as written, and the JSON form writes them as they are (or
// escaped as Escaped writes the run).
// Written into `best`, with `run` for room (both the caller's, so that the
// thousands of values of a rule set reuse them).
void LongestRun(std::string_view value, bool dashes, std::string& run, std::string& best) {
  best.clear();
  bool escapes = false;
  for (size_t i = 0; i < value.size() && !escapes; ++i) escapes = IsEscape(value, i);
  if (!escapes) {
    // Most values: every run is a piece of the value as it stands.
    std::string_view longest;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && !EndsRun(value, i, dashes)) continue;
      std::string_view printed = AsPrinted(value.substr(start, i - start));
      if (printed.size() > longest.size()) longest = printed;
      start = i + 1;
    }
    best.assign(longest);
    return;
  }
  run.clear();
  const auto end = [&] {
    std::string_view printed = AsPrinted(run);
    if (printed.size() > best.size()) best.assign(printed);
    run.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    if (IsEscape(value, i)) {
      run.push_back(value[++i]);
    } else if (EndsRun(value, i, dashes)) {
      end();
    } else {
      run.push_back(value[i]);
    }
  }
  end();
}

// The run as the JSON form writes it, in lower case.
std::string Escaped(std::string_view run) {
  thread_local std::string json;
  json.clear();
  evtx::AppendJSONString(json, run);
  std::string text(json, 1, json.size() - 2);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool NamesTheProvider(std::string_view field) {
  constexpr std::string_view kName = "provider_name";
  if (field.size() != kName.size()) return false;
  for (size_t i = 0; i < field.size(); ++i) {
    if (FoldChar(field[i]) != kName[i]) return false;
  }
  return true;
}

Needed ItemNeeds(const DetectionItem& item) {
  // The event id is what the rules are filed by already: its digits in the
  // text would say nothing more, and stand in every event of that id.
  if (item.field == "EventID") return std::nullopt;
  ModifierSet m;
  if (!KeepsValuesAsWritten(item.modifiers, &m) || item.values.empty()) return std::nullopt;
  for (const RuleValue& v : item.values) {
    if (v.kind != RuleValue::Kind::String && v.kind != RuleValue::Kind::Number) return std::nullopt;
  }
  thread_local std::string room, run;
  // For each value, the texts one of which a match holds.
  std::vector<std::vector<std::string>> byValue;
  byValue.reserve(item.values.size());
  for (const RuleValue& v : item.values) {
    std::vector<std::string> texts;
    if (m.encodings.empty()) {
      LongestRun(v.text, m.windash, room, run);
      if (!run.empty()) texts.push_back(Escaped(run));
    } else {
      // An encoded value is matched as one of its encoded forms, whole.
      std::string literal;
      if (!IsLiteral(ParseWildcards(v.text), &literal)) return std::nullopt;
      std::vector<std::string> forms;
      EncodeAll(m.encodings, literal, &forms);
      for (const std::string& f : forms) {
        if (f.empty()) {
          texts.clear();
          break;
        }
        texts.push_back(Escaped(f));
      }
    }
    if (texts.empty()) {
      // A value that matches anything: with `all` the others still count.
      if (!m.all) return std::nullopt;
      continue;
    }
    byValue.push_back(std::move(texts));
  }
  if (byValue.empty()) return std::nullopt;
  if (m.all) {
    // Every value must be there: the one whose shortest text is longest
    // says most.
    const auto shortest = [](const std::vector<std::string>& texts) {
      size_t n = SIZE_MAX;
      for (const std::string& t : texts) n = std::min(n, t.size());
      return n;
    };
    auto best = std::max_element(byValue.begin(), byValue.end(),
                                 [&](const auto& a, const auto& b) { return shortest(a) < shortest(b); });
    return TextSet{std::move(*best), NamesTheProvider(item.field)};
  }
  std::vector<std::string> texts;
  for (auto& t : byValue) texts.insert(texts.end(), t.begin(), t.end());
  return TextSet{std::move(texts), NamesTheProvider(item.field)};
}

// How little a set says: a broad set says least, then the shorter its
// shortest text and the more texts, the more events hold one.
size_t Weakness(const std::vector<std::string>& texts) {
  size_t shortest = SIZE_MAX;
  for (const std::string& t : texts) shortest = std::min(shortest, t.size());
  return texts.size() * 64 / (shortest + 1);
}

bool Weaker(const TextSet& a, const TextSet& b) {
  if (a.broad != b.broad) return a.broad;
  return Weakness(a.texts) > Weakness(b.texts);
}

void Union(TextSet* into, const TextSet& more) {
  into->texts.insert(into->texts.end(), more.texts.begin(), more.texts.end());
  into->broad = into->broad || more.broad;
}

Needed SelectionNeeds(const SelectionItems& selection) {
  TextSet texts;
  for (const auto& group : selection.groups) {
    // An AND: the items' best set will do.
    Needed best;
    for (const DetectionItem& item : group) {
      Needed n = ItemNeeds(item);
      if (n && (!best || Weaker(*best, *n))) best = std::move(n);
    }
    // An OR: every group must bring a set.
    if (!best) return std::nullopt;
    Union(&texts, *best);
  }
  if (texts.texts.empty()) return std::nullopt;
  return texts;
}

Needed NodeNeeds(const Condition& c, uint32_t at, const std::vector<Needed>& selections) {
  const ConditionNode& n = c.nodes[at];
  switch (n.op) {
    case ConditionNode::Op::Selection: return n.arg < selections.size() ? selections[n.arg] : std::nullopt;
    case ConditionNode::Op::Not: return std::nullopt;
    case ConditionNode::Op::And: {
      Needed best;
      for (uint32_t i = 0; i < n.count; ++i) {
        Needed child = NodeNeeds(c, c.children[n.first + i], selections);
        if (child && (!best || Weaker(*best, *child))) best = std::move(child);
      }
      return best;
    }
    case ConditionNode::Op::Or:
    case ConditionNode::Op::AtLeast: {
      if (n.op == ConditionNode::Op::AtLeast && n.arg == 0) return std::nullopt;
      TextSet texts;
      for (uint32_t i = 0; i < n.count; ++i) {
        Needed child = NodeNeeds(c, c.children[n.first + i], selections);
        if (!child) return std::nullopt;
        Union(&texts, *child);
      }
      if (texts.texts.empty()) return std::nullopt;
      return texts;
    }
  }
  return std::nullopt;
}

}  // namespace

bool RequiredLiterals(const Condition& condition, const DetectionItems& detection, std::vector<std::string>* out) {
  if (condition.nodes.empty()) return false;
  std::vector<Needed> selections;
  selections.reserve(detection.selections.size());
  for (const SelectionItems& s : detection.selections) selections.push_back(SelectionNeeds(s));
  Needed needed = NodeNeeds(condition, condition.root, selections);
  if (!needed) return false;
  std::vector<std::string>& texts = needed->texts;
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  *out = std::move(texts);
  return true;
}

}  // namespace detect
