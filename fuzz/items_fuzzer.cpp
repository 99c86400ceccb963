// Detection items: any key, values and event text either compile to an
// item or give an error, and matching never fails. Items without
// modifiers or with contains/startswith/endswith/cased/all are also
// checked against a plain reference matcher written here (escapes, `*`,
// `?`, ASCII case), whatever search the compiled item chose.
//
// Input: the first byte picks the modifiers, then lines: the values, and
// the last line is the event's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detect/match/alternate_forms.h"
#include "detect/match/item_matcher.h"
#include "fuzz/support.h"

namespace {

// Turns each input into one detection item and one event, and compares the compiled matcher's
// answer with a slow glob matcher's. OneValue presents the event's text under both field names and
// as its single value. For the modifiers in kChoices, Pieces splits a rule value, runs are added
// at the ends the modifier leaves open, and Glob tests the result on the forms AnyForm supplies.
// Modifiers from kOthers have no reference: they are compiled and matched, but the answer is not
// compared.
class OneValue : public detect::EventView {
 public:
  explicit OneValue(std::string_view text) : text_(text) {}
  detect::FieldState Field(std::string_view name, detect::FieldValues* out) const override {
    out->clear();
    if (name != "F" && name != "G") return detect::FieldState::Absent;
    out->push_back(text_);
    return detect::FieldState::Values;
  }
  bool AnyValue(bool (*fn)(void*, std::string_view), void* ctx) const override { return fn(ctx, text_); }

 private:
  // A view into the fuzzer's input, which must outlive the event.
  std::string_view text_;
};

// The reference: a value's pieces, one per character ('*' any run, '?' one
// character, else a literal byte), matched by dynamic programming.
struct Piece {
  enum Kind { Byte, One, Run } kind;
  char c;
};

// A backslash escapes only `*`, `?` and itself: `\*` gives a literal star, `\\*` a literal
// backslash and then a run. Before another character, or at the end, it stays a literal byte.
std::vector<Piece> Pieces(std::string_view v) {
  std::vector<Piece> out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == '*' || v[i + 1] == '?' || v[i + 1] == '\\')) {
      out.push_back({Piece::Byte, v[++i]});
    } else if (v[i] == '*') {
      out.push_back({Piece::Run, 0});
    } else if (v[i] == '?') {
      out.push_back({Piece::One, 0});
    } else {
      out.push_back({Piece::Byte, v[i]});
    }
  }
  return out;
}

char Lower(char c, bool cased) { return !cased && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Fills the table from the last piece and the text's end backwards, since a cell reads only the
// row below it or a later column of its own row.
bool Glob(const std::vector<Piece>& p, std::string_view t, bool cased) {
  // at[i][j]: pieces from i match the text from j.
  std::vector<std::vector<char>> at(p.size() + 1, std::vector<char>(t.size() + 1, 0));
  // No pieces left match only an empty rest, which ties the pattern to the text's end.
  at[p.size()][t.size()] = 1;
  // Steps over UTF-8 continuation bytes, so `?` takes the two bytes C3 A9 as one character.
  auto next = [&](size_t j) {
    size_t k = j + 1;
    while (k < t.size() && (static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) ++k;
    return k;
  };
  for (size_t i = p.size(); i-- > 0;) {
    for (size_t j = t.size() + 1; j-- > 0;) {
      bool m = false;
      switch (p[i].kind) {
        case Piece::Byte: m = j < t.size() && Lower(t[j], cased) == Lower(p[i].c, cased) && at[i + 1][j + 1]; break;
        case Piece::One: m = j < t.size() && at[i + 1][next(j)]; break;
        // The run either ends here or takes one byte and goes on.
        case Piece::Run: m = at[i + 1][j] || (j < t.size() && at[i][j + 1]); break;
      }
      at[i][j] = m;
    }
  }
  return at[0][0];
}

struct Choice {
  const char* modifiers;  // '|'-separated
  bool lead, trail, cased, all, keyword;
};
// The flags must say what the modifiers mean, or the comparison aborts on a correct matcher.
// Keyword rows open both ends although no modifier asks for it.
constexpr Choice kChoices[] = {
    {"", false, false, false, false, false},
    {"contains", true, true, false, false, false},
    {"startswith", false, true, false, false, false},
    {"endswith", true, false, false, false, false},
    {"contains|cased", true, true, true, false, false},
    {"contains|all", true, true, false, true, false},
    {"endswith|cased|all", true, false, true, true, false},
    {"", true, true, false, false, true},
    {"all", true, true, false, true, true},
};
constexpr const char* kOthers[] = {"re", "re|i|m|s", "cidr", "lt", "gte", "base64offset|contains", "wide|base64",
                                   "utf16be", "windash|contains", "fieldref", "fieldref|contains|neq", "neq",
                                   "exists", "expand", "utf16|contains"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> lines;
  // Yields at least one line, possibly empty, so taking the last one below is valid.
  for (size_t from = 0;;) {
    size_t nl = in.find('\n', from);
    lines.push_back(in.substr(from, nl == std::string_view::npos ? nl : nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  const std::string_view text = lines.back();
  lines.pop_back();
  // Bounds the columns of Glob's table and the number of tables built.
  if (lines.size() > 8 || text.size() > 512) return 0;

  const size_t nChoices = sizeof kChoices / sizeof kChoices[0];
  // With 9 choices and 15 others, byte 25 gives pick 1, "contains", and byte 10 gives kOthers[1].
  const size_t pick = data[0] % (nChoices + sizeof kOthers / sizeof kOthers[0]);
  const Choice* choice = pick < nChoices ? &kChoices[pick] : nullptr;
  std::string mods = choice ? choice->modifiers : kOthers[pick - nChoices];
  detect::DetectionItem item;
  item.field = choice && choice->keyword ? "" : "F";
  for (size_t from = 0; !mods.empty();) {
    size_t bar = mods.find('|', from);
    item.modifiers.push_back(mods.substr(from, bar == std::string::npos ? bar : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  for (auto v : lines) item.values.push_back({detect::RuleValue::Kind::String, std::string(v)});

  std::unique_ptr<detect::ItemMatcher> matcher;
  // OneValue answers to F and G alike, so the rename cannot change the expected result.
  detect::FieldRenames renames{{{"F", "G"}}};
  if (detect::CompileItem(item, renames, &matcher)) return 0;
  OneValue event(text);
  const bool got = matcher->Match(event);
  if (!choice) return 0;

  auto one = [&](std::string_view value) {
    std::vector<Piece> p = Pieces(value);
    // Runs are added as pieces, not as `*` in the text, where a value ending in a backslash would
    // escape the star.
    if (choice->lead) p.insert(p.begin(), {Piece::Run, 0});
    if (choice->trail) p.push_back({Piece::Run, 0});
    return detect::AnyForm(text, [&](std::string_view t) { return Glob(p, t, choice->cased); });
  };
  // An item without values must match nothing, even with "all", where an empty conjunction would
  // be true.
  bool want = choice->all && !lines.empty();
  for (auto v : lines) {
    if (choice->all) {
      want = want && one(v);
    } else {
      want = want || one(v);
    }
  }
  if (got != want) abort();
  return 0;
}
