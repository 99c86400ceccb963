/*
 * Parses condition texts into a flat tree: nodes lie in one array and name their operands as a
 * range of a second array of node indexes. ParseCondition runs one Parser over the texts and joins
 * their roots with an Or. ParseText splits a text into tokens, then goes down through ParseOr,
 * ParseAnd, ParseNot and ParsePrimary, from the loosest binding to the tightest, each handing back
 * the index of the node it made or passed on. Operands are added before the node that uses them,
 * so a child's index is lower than its parent's. The first error ends the parse.
 */
#include "detect/rules/condition.h"

#include <cctype>

namespace detect {

namespace {

// Bounds the recursion on hostile or broken input: each parenthesis and each `not` goes one
// deeper, so 64 levels pass and the 65th is refused.
constexpr int kMaxDepth = 64;

bool IsWordChar(char c) {
  // The cast matters: isspace is undefined for negative values, which a plain char may have for
  // bytes above 0x7F.
  return !std::isspace(static_cast<unsigned char>(c)) && c != '(' && c != ')' && c != '|';
}

// For keywords only, so `AND` and `and` are the same; selection names are compared exactly.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool IsNumber(std::string_view w) {
  // Nine digits at the most keep the value within uint32_t and std::stoul from throwing in
  // Quantified.
  if (w.empty() || w.size() > 9) return false;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class Parser {
 public:
  Parser(const std::vector<std::string>& selections, Condition* out) : selections_(selections), out_(out) {}

  // Parses one text and returns its root node.
  errors::Error ParseText(std::string_view text, uint32_t* root) {
    // Only the token state starts afresh; out_ goes on growing from text to text. The tokens are
    // views into `text`, which must outlive the call.
    tokens_.clear();
    pos_ = 0;
    for (size_t i = 0; i < text.size();) {
      char c = text[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        i++;
      } else if (c == '(' || c == ')') {
        tokens_.push_back(text.substr(i, 1));
        i++;
      } else if (c == '|') {
        return errors::Error::New("condition has an aggregation");
      } else {
        size_t start = i;
        while (i < text.size() && IsWordChar(text[i])) i++;
        tokens_.push_back(text.substr(start, i - start));
      }
    }
    if (tokens_.empty()) return errors::Error::New("condition is empty");
    if (auto err = ParseOr(0, root)) return err;
    // Tokens left over mean an operator is missing or a parenthesis is extra, as in `a b` or `a
    // )`.
    if (pos_ < tokens_.size()) return Unexpected();
    return {};
  }

 private:
  // No token is ever empty, so an empty view means the end of the text.
  std::string_view Peek() const { return pos_ < tokens_.size() ? tokens_[pos_] : std::string_view(); }
  bool PeekIs(std::string_view word) const { return pos_ < tokens_.size() && SameWord(tokens_[pos_], word); }

  errors::Error Unexpected() const {
    if (pos_ >= tokens_.size()) return errors::Error::New("condition ends too early");
    return errors::Error::New("condition has \"" + std::string(tokens_[pos_]) + "\" where it cannot be");
  }

  uint32_t AddNode(ConditionNode::Op op, uint32_t arg, const std::vector<uint32_t>& kids) {
    ConditionNode n;
    n.op = op;
    n.arg = arg;
    // The operands' indexes are copied in one block once all of them are parsed, so the range
    // stays unbroken even when operands have children of their own. `a or b and c` gives nodes 0
    // to 2 for the selections, And as node 3 with children [1, 2], and Or as node 4 with first = 2
    // and children [0, 3].
    n.first = static_cast<uint32_t>(out_->children.size());
    n.count = static_cast<uint32_t>(kids.size());
    out_->children.insert(out_->children.end(), kids.begin(), kids.end());
    out_->nodes.push_back(n);
    return static_cast<uint32_t>(out_->nodes.size() - 1);
  }

  // One node for several operands of the same operator; one operand is
  // itself.
  uint32_t Join(ConditionNode::Op op, const std::vector<uint32_t>& kids) {
    return kids.size() == 1 ? kids[0] : AddNode(op, 0, kids);
  }

  errors::Error ParseOr(int depth, uint32_t* node) {
    std::vector<uint32_t> kids(1);
    if (auto err = ParseAnd(depth, &kids[0])) return err;
    while (PeekIs("or")) {
      pos_++;
      kids.emplace_back();
      // The pointer into `kids` holds during the call, since the vector is local and grows only in
      // this loop.
      if (auto err = ParseAnd(depth, &kids.back())) return err;
    }
    *node = Join(ConditionNode::Op::Or, kids);
    return {};
  }

  errors::Error ParseAnd(int depth, uint32_t* node) {
    std::vector<uint32_t> kids(1);
    if (auto err = ParseNot(depth, &kids[0])) return err;
    while (PeekIs("and")) {
      pos_++;
      kids.emplace_back();
      if (auto err = ParseNot(depth, &kids.back())) return err;
    }
    *node = Join(ConditionNode::Op::And, kids);
    return {};
  }

  errors::Error ParseNot(int depth, uint32_t* node) {
    // Both ways to nest, parentheses and `not`, pass through here, so one check covers them.
    if (depth > kMaxDepth) return errors::Error::New("condition is nested too deeply");
    if (PeekIs("not")) {
      pos_++;
      uint32_t inner = 0;
      // The operand is another ParseNot, not a ParseAnd, so `not a and b` means `(not a) and b`.
      if (auto err = ParseNot(depth + 1, &inner)) return err;
      *node = AddNode(ConditionNode::Op::Not, 0, {inner});
      return {};
    }
    return ParsePrimary(depth, node);
  }

  // `all`, `any` and `them` are not listed: outside a quantifier they can still be selection
  // names.
  bool IsKeyword(std::string_view w) const {
    return SameWord(w, "and") || SameWord(w, "or") || SameWord(w, "not") || SameWord(w, "of");
  }

  errors::Error ParsePrimary(int depth, uint32_t* node) {
    std::string_view tok = Peek();
    if (tok.empty() || tok == ")" || IsKeyword(tok)) return Unexpected();
    if (tok == "(") {
      pos_++;
      if (auto err = ParseOr(depth + 1, node)) return err;
      // Peek also differs from ")" at the end of the text, which gets its own message.
      if (Peek() != ")") {
        if (pos_ >= tokens_.size()) return errors::Error::New("condition misses a \")\"");
        return Unexpected();
      }
      pos_++;
      return {};
    }
    // A quantifier: `1 of`, `N of`, `all of` (or `any of`), followed by a
    // pattern or them.
    bool quantifier = pos_ + 1 < tokens_.size() && SameWord(tokens_[pos_ + 1], "of") &&
                      (IsNumber(tok) || SameWord(tok, "all") || SameWord(tok, "any"));
    // Looking one token ahead for `of` lets a selection be named `1` or `all`: without the `of`
    // the word is looked up as a name below.
    if (quantifier) {
      pos_ += 2;
      std::string_view what = Peek();
      if (what.empty() || what == "(" || what == ")" || IsKeyword(what)) return Unexpected();
      pos_++;
      return Quantified(tok, what, node);
    }
    if (tok.find('*') != std::string_view::npos) {
      return errors::Error::New("condition has the pattern \"" + std::string(tok) + "\" without \"1 of\" or \"all of\"");
    }
    // The node keeps the selection's position in the list, which MatchDetection later uses to
    // index the compiled selections, so both must be in the same order. Of two equal names the
    // first is taken.
    for (size_t i = 0; i < selections_.size(); i++) {
      if (selections_[i] == tok) {
        pos_++;
        *node = AddNode(ConditionNode::Op::Selection, static_cast<uint32_t>(i), {});
        return {};
      }
    }
    return errors::Error::New("condition names unknown selection \"" + std::string(tok) + "\"");
  }

  errors::Error Quantified(std::string_view quantity, std::string_view what, uint32_t* node) {
    std::vector<uint32_t> members;
    bool them = SameWord(what, "them");
    for (size_t i = 0; i < selections_.size(); i++) {
      const std::string& name = selections_[i];
      // `them` leaves out the selections whose names start with an
      // underscore; a pattern takes whatever it matches.
      bool take = them ? (name.empty() || name[0] != '_') : MatchesNamePattern(what, name);
      // Each use adds nodes of its own, even for selections already named elsewhere in the
      // condition. With selections sel1, sel2 and other, `2 of sel*` makes two Selection nodes and
      // an AtLeast node with arg 2 and count 2.
      if (take) members.push_back(AddNode(ConditionNode::Op::Selection, static_cast<uint32_t>(i), {}));
    }
    if (members.empty()) {
      if (them) return errors::Error::New("condition has \"them\" but no selection it could stand for");
      if (what.find('*') == std::string_view::npos) {
        return errors::Error::New("condition names unknown selection \"" + std::string(what) + "\"");
      }
      return errors::Error::New("condition's pattern \"" + std::string(what) + "\" matches no selection");
    }
    // Join makes no extra node for a single member, so `all of` or `1 of` over one selection is
    // just that selection.
    if (SameWord(quantity, "all")) {
      *node = Join(ConditionNode::Op::And, members);
      return {};
    }
    // `any of` is the older spelling of `1 of`; a number N asks that at
    // least N of them hold.
    uint32_t n = SameWord(quantity, "any") ? 1 : static_cast<uint32_t>(std::stoul(std::string(quantity)));
    if (n == 0) return errors::Error::New("condition has \"0 of\", which always holds");
    if (n == 1) {
      *node = Join(ConditionNode::Op::Or, members);
    } else {
      *node = AddNode(ConditionNode::Op::AtLeast, n, members);
    }
    return {};
  }

  // Held by reference: the caller's list has to outlive the parser.
  const std::vector<std::string>& selections_;
  Condition* out_;
  std::vector<std::string_view> tokens_;
  size_t pos_ = 0;
};

}  // namespace

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
  // Greedy match with backtracking to the last star.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  // Only the last star needs to be remembered, as the text before it is already matched in the
  // earliest place. For `a*c` on "abcc" the star first takes "b"; `c` then fits at 2 but leaves a
  // character over, so the star takes one more and `c` fits at 3, the end.
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      p++;
      n++;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

// ParseText refuses a text with this character wherever it stands, so a text for which this is
// true does not parse.
bool HasAggregation(std::string_view text) { return text.find('|') != std::string_view::npos; }

errors::Error ParseCondition(const std::vector<std::string>& texts, const std::vector<std::string>& selections,
                             Condition* out) {
  *out = Condition();
  if (texts.empty()) return errors::Error::New("condition is empty");
  // One parser serves all the texts, so the indexes in `roots` refer to the same node array.
  Parser parser(selections, out);
  std::vector<uint32_t> roots;
  for (const std::string& text : texts) {
    roots.emplace_back();
    // On failure `out` keeps the nodes made so far and no valid root, so it must not be evaluated.
    if (auto err = parser.ParseText(text, &roots.back())) return err;
  }
  if (roots.size() == 1) {
    out->root = roots[0];
  } else {
    // The texts are alternatives. For two texts `a` and `b` the roots are 0 and 1, and this Or
    // becomes node 2 with children [0, 1].
    ConditionNode n;
    n.op = ConditionNode::Op::Or;
    n.first = static_cast<uint32_t>(out->children.size());
    n.count = static_cast<uint32_t>(roots.size());
    out->children.insert(out->children.end(), roots.begin(), roots.end());
    out->nodes.push_back(n);
    out->root = static_cast<uint32_t>(out->nodes.size() - 1);
  }
  return {};
}

}  // namespace detect
