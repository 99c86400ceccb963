// The condition language on its own: every form against every combination
// of its selections' outcomes, and the errors of bad conditions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "detect/rules/condition.h"

namespace {

using detect::Condition;
using detect::ParseCondition;

// Selections a, b, c, sel_1, sel_2, _hidden: bit i of `m` says whether
// selection i holds.
const std::vector<std::string> kNames = {"a", "b", "c", "sel_1", "sel_2", "_hidden"};
// Each value is the bit of the same position in kNames, so the two must keep one order: S1 is 8,
// bit 3, and kNames[3] is "sel_1". A name put in the middle of the list would shift every later
// bit.
enum : unsigned { A = 1, B = 2, C = 4, S1 = 8, S2 = 16, H = 32 };

// Stands in for matching an event: the condition asks for a selection by its index in the names it
// was parsed with, and the answer comes from `m`. With m = 10 (b and sel_1), index 3 gives 10 >> 3
// & 1 = 1 and index 2 gives 0.
bool Eval(const Condition& c, unsigned m) {
  return c.Evaluate([m](uint32_t s) { return (m >> s & 1u) != 0; });
}

TEST(RuleCondition, EveryFormHoldsAsWritten) {
  struct Case {
    std::vector<std::string> texts;
    // Left null for a condition that must be refused when parsed.
    std::function<bool(unsigned)> want;
  };
  // `has` needs every bit given, `any` just one: for m = 9 (a and sel_1) and A | B = 3, m & bits
  // is 1, so `any` holds and `has` does not.
  auto has = [](unsigned m, unsigned bits) { return (m & bits) == bits; };
  auto any = [](unsigned m, unsigned bits) { return (m & bits) != 0; };
  const Case cases[] = {
      {{"a"}, [&](unsigned m) { return has(m, A); }},
      {{"a and b"}, [&](unsigned m) { return has(m, A | B); }},
      {{"a or b"}, [&](unsigned m) { return any(m, A | B); }},
      {{"not a"}, [&](unsigned m) { return !has(m, A); }},
      // or binds least, then and, then not.
      {{"a or b and c"}, [&](unsigned m) { return has(m, A) || has(m, B | C); }},
      {{"a and b or c"}, [&](unsigned m) { return has(m, A | B) || has(m, C); }},
      {{"not a and b"}, [&](unsigned m) { return !has(m, A) && has(m, B); }},
      {{"not a or b"}, [&](unsigned m) { return !has(m, A) || has(m, B); }},
      {{"not not a"}, [&](unsigned m) { return has(m, A); }},
      {{"(a or b) and c"}, [&](unsigned m) { return any(m, A | B) && has(m, C); }},
      {{"not (a or b)"}, [&](unsigned m) { return !any(m, A | B); }},
      {{"((a))"}, [&](unsigned m) { return has(m, A); }},
      {{"a AND NOT b"}, [&](unsigned m) { return has(m, A) && !has(m, B); }},
      {{"1 of sel_*"}, [&](unsigned m) { return any(m, S1 | S2); }},
      {{"all of sel_*"}, [&](unsigned m) { return has(m, S1 | S2); }},
      {{"any of sel_*"}, [&](unsigned m) { return any(m, S1 | S2); }},
      {{"1 of sel_* and not a"}, [&](unsigned m) { return any(m, S1 | S2) && !has(m, A); }},
      {{"not 1 of sel_*"}, [&](unsigned m) { return !any(m, S1 | S2); }},
      {{"1 of them"}, [&](unsigned m) { return any(m, A | B | C | S1 | S2); }},
      {{"all of them"}, [&](unsigned m) { return has(m, A | B | C | S1 | S2); }},
      {{"2 of them"}, [&](unsigned m) { return __builtin_popcount(m & ~H) >= 2; }},
      {{"3 of them"}, [&](unsigned m) { return __builtin_popcount(m & ~H) >= 3; }},
      {{"1 of _*"}, [&](unsigned m) { return has(m, H); }},
      {{"all of *"}, [&](unsigned m) { return has(m, A | B | C | S1 | S2 | H); }},
      {{"1 of *_1"}, [&](unsigned m) { return has(m, S1); }},
      {{"all of a"}, [&](unsigned m) { return has(m, A); }},
      {{"a and 1 of sel_* or not b and c"},
       [&](unsigned m) { return (has(m, A) && any(m, S1 | S2)) || (!has(m, B) && has(m, C)); }},
      // A list of conditions is their or.
      {{"a and b", "c"}, [&](unsigned m) { return has(m, A | B) || has(m, C); }},
      {{"selection_parent_never_named_here or a"}, nullptr},
  };
  for (const Case& c : cases) {
    Condition cond;
    auto err = ParseCondition(c.texts, kNames, &cond);
    // An empty std::function throws when called, so a case without an expectation must leave the
    // loop before the table below is tried.
    if (!c.want) {
      EXPECT_TRUE(err) << c.texts[0];
      continue;
    }
    ASSERT_FALSE(err) << c.texts[0] << ": " << err.message();
    // Six selections give 2^6 = 64 outcomes, and _hidden varies with the rest. That is what shows
    // "them" passes over it: at m = 32 "1 of them" must fail while "1 of _*" holds, and at m = 33
    // "2 of them" counts a alone.
    for (unsigned m = 0; m < 64; m++) {
      EXPECT_EQ(Eval(cond, m), c.want(m)) << c.texts[0] << " with selections " << m;
    }
  }
}

TEST(RuleCondition, BadConditionsSayWhatIsWrong) {
  struct Case {
    const char* text;
    // The entire message, compared for equality, so a change of wording in the parser has to be
    // made here too.
    const char* want;
  };
  const Case cases[] = {
      {"", "condition is empty"},
      {"a and", "condition ends too early"},
      {"a b", "condition has \"b\" where it cannot be"},
      {"(a or b", "condition misses a \")\""},
      {"a)", "condition has \")\" where it cannot be"},
      {"and a", "condition has \"and\" where it cannot be"},
      {"d", "condition names unknown selection \"d\""},
      {"a and not d", "condition names unknown selection \"d\""},
      {"1 of d", "condition names unknown selection \"d\""},
      {"1 of x*", "condition's pattern \"x*\" matches no selection"},
      {"sel_*", "condition has the pattern \"sel_*\" without \"1 of\" or \"all of\""},
      {"0 of them", "condition has \"0 of\", which always holds"},
      {"1 of", "condition ends too early"},
  };
  for (const Case& c : cases) {
    Condition cond;
    // The braces make a list of one text, so the "" case is a list holding an empty condition,
    // unlike the list with no conditions tried after the loop. Both give the same message.
    auto err = ParseCondition({c.text}, kNames, &cond);
    EXPECT_EQ(err.message(), c.want) << c.text;
  }
  Condition cond;
  // Needs names of its own: both begin with an underscore, which "them" leaves out, whereas kNames
  // would give it five selections.
  EXPECT_EQ(ParseCondition({"1 of them"}, {"_a", "_b"}, &cond).message(),
            "condition has \"them\" but no selection it could stand for");
  EXPECT_EQ(ParseCondition({}, kNames, &cond).message(), "condition is empty");
  // The parentheses balance and "a" is a known name, so depth is all there is to refuse; "((a))"
  // in the table above shows that light nesting parses.
  std::string deep(200, '(');
  EXPECT_EQ(ParseCondition({deep + "a" + std::string(200, ')')}, kNames, &cond).message(),
            "condition is nested too deeply");
}

TEST(RuleCondition, AggregationsAndNamePatterns) {
  // The check takes the bare text, without selection names or a parsed condition.
  EXPECT_TRUE(detect::HasAggregation("selection | count() by User > 5"));
  EXPECT_FALSE(detect::HasAggregation("selection and not filter"));
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  // A pattern must cover the whole name, and a star may stand for no characters: "sel*" takes
  // "sel" but not "xsel", and "a*b*c" fails on "aXbY" because no c is left for its end. In "s*l*"
  // against "sel_1" the stars take "e" and "_1".
  const Case cases[] = {
      {"sel*", "selection", true},     {"sel*", "sel", true},        {"sel*", "xsel", false},
      {"*_cli", "selection_cli", true}, {"*_cli", "selection_clix", false}, {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},         {"*", "", true},              {"exact", "exact", true},
      {"exact", "exactly", false},      {"s*l*", "sel_1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(detect::MatchesNamePattern(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

}  // namespace
