// Keyword items: values searched for in every value of the event.
#include "item_support.h"

namespace detect_test {
namespace {

TEST(ItemKeywords, FoundInsideAnyValue) {
  FakeEvent event{{"CommandLine", "mimikatz.exe event::clear"}, {"User", "bob"}};
  event.AddUnnamed("Something else");
  ExpectCases(event, {
      {"", {Str("event::clear")}, true},
      {"", {Str("EVENT::CLEAR")}, true},
      {"", {Str("event::drop")}, false},
      {"", {Str("event::drop"), Str("bob")}, true},
      {"", {Str("else")}, true},  // values without a field name count
      {"", {Str("mimi*clear")}, true},
      {"", {Str("*bob*")}, true},
      {"", {Str("b?b")}, true},
      {"", {Str("mimikatz.exe bob")}, false},  // one value holds the whole keyword
      {"|all", {Str("mimikatz"), Str("bob")}, true},  // in different values
      {"|all", {Str("mimikatz"), Str("alice")}, false},
      {"|cased", {Str("BOB")}, false},
      {"|contains", {Str("katz")}, true},
      {"|startswith", {Str("event")}, false},
      {"|startswith", {Str("mimi")}, true},
      {"|endswith", {Str("::clear")}, true},
      {"|re", {Str("^b.b$")}, true},
      {"|all", {}, false},
      {"|windash", {Str("/clear")}, false},
  });
}

}  // namespace
}  // namespace detect_test
