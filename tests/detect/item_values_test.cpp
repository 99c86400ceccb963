// Plain values: whole-value compares with wildcards and escapes, case,
// lists, null and empty fields, and the hex and GUID forms Windows writes.
#include "item_support.h"

namespace detect_test {
namespace {

TEST(ItemValues, WildcardsEscapesCaseAndLists) {
  FakeEvent event{{"Image", "C:\\Windows\\System32\\cmd.exe"},
                  {"Star", "a*b"},
                  {"Ask", "what?"},
                  {"Slashes", "\\\\server\\share"},
                  {"Tail", "dir\\*"},
                  {"EventID", "4624"},
                  {"Unicode", "caf\xC3\xA9.txt"},
                  {"Empty", ""}};
  event.Set("Tags", {"alpha", "beta"});
  ExpectCases(event, {
      {"Image", {Str("c:\\windows\\system32\\CMD.EXE")}, true},
      {"Image", {Str("C:\\\\Windows\\\\System32\\\\cmd.exe")}, true},  // doubled backslashes are one
      {"Image", {Str("cmd.exe")}, false},                              // whole value only
      {"Image", {Str("C:\\Windows\\*")}, false},  // `\*` is a plain star
      {"Image", {Str("C:\\Windows\\\\*")}, true},  // `\\*` is a backslash, then any run
      {"Image", {Str("*\\cmd.exe")}, true},
      {"Image", {Str("*system32*")}, true},
      {"Image", {Str("C:*32\\c?d.exe")}, true},
      {"Image", {Str("C:*32\\c?.exe")}, false},
      {"Image", {Str("*")}, true},
      {"Image", {Str("C:*Sys*cmd*")}, true},
      {"Image", {Str("C:*cmd*Sys*")}, false},
      {"Star", {Str("a\\*b")}, true},
      {"Star", {Str("a\\*c")}, false},
      {"Tail", {Str("dir\\\\*")}, true},            // backslash, any run
      {"Tail", {Str("dir\\\\\\*")}, true},          // backslash and a plain star
      {"Tail", {Str("dir\\\\\\*x")}, false},
      {"Ask", {Str("what\\?")}, true},
      {"Ask", {Str("wha\\?")}, false},
      {"Slashes", {Str("\\\\\\\\server\\share")}, true},  // four backslashes are two
      {"Slashes", {Str("\\\\server\\share")}, false},     // two are one
      {"Unicode", {Str("caf?.txt")}, true},               // ? takes one character, not one byte
      {"Unicode", {Str("caf??.txt")}, false},
      {"EventID", {Num("4624")}, true},
      {"EventID", {Num("462")}, false},
      {"EventID", {Num("4688"), Num("4624")}, true},
      {"EventID", {Num("4688"), Num("4689")}, false},
      {"Tags", {Str("beta")}, true},  // a list field matches when one element does
      {"Tags|all", {Str("alpha"), Str("beta")}, true},
      {"Tags|all", {Str("alpha"), Str("gamma")}, false},
      {"Empty", {Str("")}, true},
      {"Image", {Str("")}, false},
      {"Image", {}, false},
      {"Image|all", {}, false},
  });
}

TEST(ItemValues, NullEmptyAndAbsentFields) {
  FakeEvent event{{"Empty", ""}, {"Full", "x"}};
  event.SetNull("Nothing");
  ExpectCases(event, {
      {"Nothing", {Null()}, true},
      {"Empty", {Null()}, true},
      {"Missing", {Null()}, true},
      {"Full", {Null()}, false},
      {"Nothing", {Str("")}, true},  // a field without a value reads as empty text
      {"Missing", {Str("")}, false},
      {"Missing", {Str("*")}, false},  // an absent field matches nothing but null
      {"Missing|contains", {Str("x")}, false},
      {"Missing|neq", {Str("x")}, false},
      {"Nothing|neq", {Str("x")}, true},
      {"Full|exists", {Bool(true)}, true},
      {"Nothing|exists", {Bool(true)}, true},  // null or empty still exists
      {"Missing|exists", {Bool(true)}, false},
      {"Missing|exists", {Bool(false)}, true},
      {"Full|exists", {Bool(false)}, false},
  });
}

TEST(ItemValues, HexAndGuidMatchInWindowsForm) {
  FakeEvent event{{"LogonId", "0x000003e7"},
                  {"Zero", "0x00000000"},
                  {"Plain", "0x17"},
                  {"Upper", "0X000A"},
                  {"NotHex", "0x00zz"},
                  {"Guid", "54849625-5478-4994-a5ba-3e3b0328c30d"}};
  event.Set("Masks", {"0x00000001", "0x00000100"});
  ExpectCases(event, {
      {"LogonId", {Str("0x3e7")}, true},
      {"LogonId", {Str("0x000003e7")}, true},
      {"LogonId", {Str("0x3E7")}, true},
      {"LogonId", {Str("0x3e")}, false},
      {"LogonId|endswith", {Str("x3e7")}, true},
      {"LogonId|neq", {Str("0x3e7")}, false},
      {"Zero", {Str("0x0")}, true},
      {"Plain", {Str("0x17")}, true},
      {"Upper", {Str("0xa")}, true},
      {"NotHex", {Str("0xzz")}, false},
      {"Masks", {Str("0x100")}, true},
      {"Guid", {Str("{54849625-5478-4994-A5BA-3E3B0328C30D}")}, true},
      {"Guid", {Str("54849625-5478-4994-A5BA-3E3B0328C30D")}, true},
      {"Guid|startswith", {Str("{5484")}, true},
      {"Guid", {Str("{54849625-5478-4994-A5BA-3E3B0328C30E}")}, false},
      {"", {Str("{54849625-5478-4994-a5ba-3e3b0328c30d}")}, true},  // keywords too
      {"", {Str("0x3e7")}, true},
  });
}

}  // namespace
}  // namespace detect_test
