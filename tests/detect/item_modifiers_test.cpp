// Each modifier on field items, and the errors of items that cannot compile.
#include <atomic>
#include <thread>

#include "detect/match/regex.h"

#include "item_support.h"

namespace detect_test {
namespace {

// Each row is compiled on its own and matched against this one event, so no row depends on
// another. Rows come in near pairs that differ in one point: "/ALL" ends the command line whatever
// its case, while "/al" does not, because the value ends in "/all". With neq, one equal value is
// enough to fail the item: {admin, system} is false for the user "system", while {admin} alone is
// true.
TEST(ItemModifiers, StringModifiers) {
  // The en dash literal is split before "all" because a hex escape takes every hex digit that
  // follows it. Unsplit, the "a" would become part of the last escape and the string would no
  // longer hold the dash.
  FakeEvent event{{"CommandLine", "C:\\Windows\\system32\\cmd.exe /c whoami /all"},
                  {"User", "system"},
                  {"EnDash", "whoami \xE2\x80\x93" "all"}};
  ExpectCases(event, {
      {"CommandLine|contains", {Str("WHOAMI")}, true},
      {"CommandLine|contains|cased", {Str("WHOAMI")}, false},
      {"CommandLine|contains|cased", {Str("whoami")}, true},
      {"CommandLine|startswith", {Str("c:\\windows\\")}, true},
      {"CommandLine|startswith|cased", {Str("c:")}, false},
      {"CommandLine|endswith", {Str("/ALL")}, true},
      {"CommandLine|endswith", {Str("/al")}, false},
      {"CommandLine|contains", {Str("net"), Str("whoami")}, true},
      {"CommandLine|contains|all", {Str("/c"), Str("whoami")}, true},
      {"CommandLine|contains|all", {Str("/c"), Str("net")}, false},
      {"CommandLine|contains|all", {Str("whoami"), Str("c?d.exe")}, true},
      {"CommandLine|contains|all", {Str("whoami"), Str("c?x.exe")}, false},
      {"CommandLine|contains", {Str("cmd*whoami")}, true},
      {"CommandLine|contains", {Str("system??\\cmd")}, true},
      {"CommandLine|endswith", {Str("cmd.exe")}, false},
      {"User|neq", {Str("SYSTEM")}, false},
      {"User|neq", {Str("admin")}, true},
      {"User|neq", {Str("admin"), Str("system")}, false},
      {"User|contains|neq", {Str("adm")}, true},
      {"CommandLine|windash|contains", {Str(" -all")}, true},
      {"CommandLine|contains|windash", {Str(" \xE2\x80\x94" "c ")}, true},  // em dash
      {"CommandLine|contains", {Str(" -all")}, false},
      {"EnDash|windash|endswith", {Str(" /all")}, true},
      {"EnDash|windash", {Str("whoami -all")}, true},
      {"EnDash|windash", {Str("whoami -al?")}, true},
      {"EnDash|endswith", {Str(" /all")}, false},
      {"CommandLine|windash|contains",
       {Str("-a1"), Str("-b2"), Str("-c3"), Str("-d4"), Str("-e5"), Str("\xE2\x80\x95" "ALL")},
       true},  // enough values for one pass, horizontal bar
  });
}

// More values than `all` keeps in one word of bits.
TEST(ItemModifiers, LongValueLists) {
  // The text becomes " w0. w1. ... w69.", holding every entry of words once. The closing dot keeps
  // a word from being found inside a longer one: "w1" would also be found in "w10", but "w1." is
  // not.
  std::string text;
  std::vector<detect::RuleValue> words, more;
  for (int i = 0; i < 70; ++i) {
    text += " w" + std::to_string(i) + ".";
    words.push_back(Str("w" + std::to_string(i) + "."));
  }
  // Copied once words is complete, then given one value that the text lacks. With all, 70 hits out
  // of 71 must still fail, and the miss is the very last value; without all, the same list
  // matches.
  more = words;
  more.push_back(Str("w70."));
  // Enough values of one, two and more bytes for one pass to search them.
  std::vector<detect::RuleValue> mixed;
  // Each of these occurs in "x1 yz abc defg hijkl" when case is ignored, and several overlap: "z
  // a" shares bytes with both "yz" and "abc", and "jkl" lies inside "hijkl". A search that skipped
  // ahead after a hit would miss some of them. With cased the list fails, since "YZ" and "X" occur
  // only in lower case.
  for (const char* v : {"1", "YZ", "abc", "defg", "hijkl", "z a", "c d", "g h", "jkl", "X"}) mixed.push_back(Str(v));
  std::vector<detect::RuleValue> oneMissing = mixed, twoMissing = mixed;
  // Each list swaps out one value for an absent one of the same length, "1" for "q" and "YZ" for
  // "qq", so a miss among the one-byte and among the two-byte values is tested separately.
  oneMissing[0] = Str("q");
  twoMissing[1] = Str("qq");
  FakeEvent event{{"Text", text}, {"Short", "x1 yz abc defg hijkl"}};
  ExpectCases(event, {
      {"Short|contains|all", mixed, true},
      {"Short|contains|all", oneMissing, false},
      {"Short|contains|all", twoMissing, false},
      {"Short|contains|cased|all", mixed, false},
      {"Short|contains", {Str("q"), Str("qq"), Str("qqq"), Str("rr"), Str("r"), Str("rrr"), Str("hijkl")}, true},
      {"Short|contains", {Str("q"), Str("qq"), Str("qqq"), Str("rr"), Str("r"), Str("rrr"), Str("hijklm")}, false},
      {"Text|contains|all", words, true},
      {"Text|contains|all", more, false},
      {"Text|contains", more, true},
      {"|all", words, true},
      {"|all", more, false},
  });
}

TEST(ItemModifiers, RegularExpressions) {
  // A pattern that backtracks without end on its text stops at the match
  // limit, as no match.
  FakeEvent event{{"CommandLine", "cmd.exe /c whoami"}, {"Lines", "first\nsecond"}, {"Long", std::string(30000, 'a') + "!"}};
  // "Lines" holds a line break, which shows what the flags change. Without m, ^ matches only at
  // the start of the text, so "^second" fails; without s, the dot does not match the line break,
  // so "first.second" fails. In the "Long" rows the closing "!" rules out the first pattern and
  // the lack of any "b" the second, so false is the right answer as well as the one given at the
  // limit.
  ExpectCases(event, {
      {"CommandLine|re", {Str("cmd\\.exe /c \\w+")}, true},
      {"CommandLine|re", {Str("CMD\\.EXE")}, false},
      {"CommandLine|re|i", {Str("CMD\\.EXE")}, true},
      {"CommandLine|re", {Str("^whoami")}, false},
      {"CommandLine|re", {Str("^x"), Str("who(am|is)i$")}, true},
      {"Lines|re", {Str("^second")}, false},
      {"Lines|re|m", {Str("^second$")}, true},
      {"Lines|re", {Str("first.second")}, false},
      {"Lines|re|s", {Str("first.second")}, true},
      {"Lines|re|i|m|s", {Str("^FIRST.SECOND$")}, true},
      {"Long|re", {Str("^(a|aa)+$")}, false},
      {"Long|re", {Str("(a+)+b")}, false},
  });
}

TEST(ItemModifiers, RegularExpressionsAnswerAlikeBeforeAndAfterTheirJITCode) {
  // Tried from several threads, so that some match while the JIT code is
  // made and published.
  std::unique_ptr<detect::ValueTest> test;
  // The returned error tests as true on failure, so ASSERT_FALSE means that the pattern compiled
  // and test may be used. The flags are 0, so case counts and "whoamI" must not match.
  ASSERT_FALSE(detect::CompileRegex("who(am|is)i$", 0, &test));
  // texts and expected are read by the same index. The empty text and "whoisi", which matches
  // through the second branch of the group, stand beside the plain hit.
  const std::string texts[] = {"cmd.exe /c whoami", "cmd.exe /c whoamI", "whoisi", ""};
  const bool expected[] = {true, false, true, false};
  std::vector<std::thread> threads;
  // Atomic because all four threads add to it. A matching error only raises the count, and the
  // main thread reports it once after the joins.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // The lambda holds references to test, texts, expected and wrong, so the threads must be
    // joined before this function returns. Together they make 4 x 200 x 4 = 3200 calls on the one
    // compiled test.
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (size_t i = 0; i < std::size(texts); ++i) {
          if (test->Test(detect::Subject(texts[i])) != expected[i]) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ItemModifiers, Encodings) {
  // Base64 of text at each offset modulo 3 in a longer encoded text, as
  // UTF-16LE (PowerShell's -EncodedCommand) and as plain bytes.
  FakeEvent event{{"Wide0", "-enc SQBuAHYAbwBrAGUALQBNAGkAbQBpAGsAYQB0AHoAOwAgAHgA"},
                  {"Wide1", "-enc YQBJAG4AdgBvAGsAZQAtAE0AaQBtAGkAawBhAHQAegA7ACAAeAA="},
                  {"Wide2", "-enc YQBiAEkAbgB2AG8AawBlAC0ATQBpAG0AaQBrAGEAdAB6ADsAIAB4AA=="},
                  {"Plain0", "d2hvYW1pIC9hbGw="},
                  {"Plain1", "YXdob2FtaSAvYWxs"},
                  {"Plain2", "YWJ3aG9hbWkgL2FsbA=="},
                  {"Upper", "D2HVYW1PIC9HBGW="}};
  // The length 8 is given because the text contains zero bytes: two bytes of byte order mark, then
  // three characters of two bytes each. Built from the bare literal, the string would end at the
  // first zero, after "c".
  event.Set("Utf16", {std::string("\xFF\xFE" "c\0m\0d\0", 8)});
  // Base64 turns three bytes into four characters, so a text has a different encoding for each
  // starting offset modulo 3. That is why "Plain1" fails with plain base64 yet matches with
  // base64offset. The "Wide0" row without wide fails because the zero bytes of UTF-16LE are then
  // not part of what is encoded. The utf16 row compares the whole value, byte order mark included.
  ExpectCases(event, {
      {"Wide0|wide|base64offset|contains", {Str("Invoke-Mimikatz")}, true},
      {"Wide1|wide|base64offset|contains", {Str("Invoke-Mimikatz")}, true},
      {"Wide2|utf16le|base64offset|contains", {Str("Invoke-Mimikatz")}, true},
      {"Wide1|wide|base64offset|contains", {Str("Invoke-Mimikatx")}, false},
      {"Wide0|base64offset|contains", {Str("Invoke-Mimikatz")}, false},
      {"Plain0|base64offset|contains", {Str("whoami /all")}, true},
      {"Plain1|base64offset|contains", {Str("whoami")}, true},
      {"Plain2|base64offset|contains", {Str("ami /a")}, true},
      {"Plain0|base64", {Str("whoami /all")}, true},
      {"Plain1|base64|contains", {Str("whoami /all")}, false},
      {"Upper|base64", {Str("whoami /all")}, false},  // Base64's letter case is part of it
      {"Utf16|utf16", {Str("cmd")}, true},
      {"Utf16|utf16le|contains", {Str("md")}, true},
      {"Utf16|utf16be|contains", {Str("cmd")}, false},
  });
}

TEST(ItemModifiers, NetworkRanges) {
  FakeEvent event{{"V4", "10.1.2.3"}, {"V6", "fe80::1"}, {"Mapped", "::ffff:192.168.1.5"}, {"Name", "host"}};
  ExpectCases(event, {
      {"V4|cidr", {Str("10.0.0.0/8")}, true},
      {"V4|cidr", {Str("10.0.0.0/16")}, false},
      {"V4|cidr", {Str("10.1.2.0/23")}, true},
      {"V4|cidr", {Str("10.1.0.0/23")}, false},
      {"V4|cidr", {Str("10.1.2.3")}, true},
      {"V4|cidr", {Str("192.168.0.0/16"), Str("10.0.0.0/8")}, true},
      {"V4|cidr", {Str("::/0")}, false},
      {"V6|cidr", {Str("fe80::/10")}, true},
      {"V6|cidr", {Str("fec0::/10")}, false},
      {"V6|cidr", {Str("0.0.0.0/0")}, false},
      {"Mapped|cidr", {Str("192.168.1.0/24")}, true},
      {"Name|cidr", {Str("0.0.0.0/0")}, false},
  });
}

TEST(ItemModifiers, NumericCompares) {
  FakeEvent event{{"Count", "15"}, {"Hex", "0x1f"}, {"Frac", "2.5"}, {"Text", "abc"}, {"Neg", "-3"}};
  // The event's values are text and are read as numbers before comparing: 0x1f is 31, so it is
  // greater than 30. In a list one true compare is enough (15 < 20), while all also needs 15 < 5
  // and fails. Text that is no number in the event is simply no match; in the rule it is a compile
  // error.
  ExpectCases(event, {
      {"Count|gt", {Num("10")}, true},
      {"Count|gt", {Num("15")}, false},
      {"Count|gte", {Num("15")}, true},
      {"Count|lt", {Num("20")}, true},
      {"Count|lte", {Num("14")}, false},
      {"Count|lt", {Num("5"), Num("20")}, true},
      {"Count|lt|all", {Num("5"), Num("20")}, false},
      {"Hex|gt", {Num("30")}, true},
      {"Frac|lt", {Num("3")}, true},
      {"Frac|gt", {Str("2.25")}, true},
      {"Neg|lt", {Num("0")}, true},
      {"Text|gt", {Num("0")}, false},
  });
}

TEST(ItemModifiers, FieldReferences) {
  FakeEvent event{{"Image", "C:\\Tools\\app.exe"},
                  {"ParentImage", "c:\\tools\\APP.EXE"},
                  {"Dir", "C:\\Tools"},
                  {"Name", "app.exe"}};
  // The rule's value names a second field of the same event, whose content becomes the text to
  // compare with. If either field is absent the answer is false, and neq does not turn that into a
  // match.
  ExpectCases(event, {
      {"Image|fieldref", {Str("ParentImage")}, true},
      {"Image|fieldref|cased", {Str("ParentImage")}, false},
      {"Image|fieldref|startswith", {Str("Dir")}, true},
      {"Image|fieldref|endswith", {Str("Name")}, true},
      {"Image|fieldref|contains", {Str("Name")}, true},
      {"Image|fieldref", {Str("Dir")}, false},
      {"Image|fieldref", {Str("Dir"), Str("ParentImage")}, true},
      {"Image|fieldref|all", {Str("Dir"), Str("ParentImage")}, false},
      {"Image|fieldref|neq", {Str("Dir")}, true},
      {"Image|fieldref|neq", {Str("ParentImage")}, false},
      {"Image|fieldref", {Str("Missing")}, false},
      {"Image|fieldref|neq", {Str("Missing")}, false},
      {"Missing|fieldref|neq", {Str("Dir")}, false},
  });
  // The log source's renames apply to both fields.
  FakeEvent security{{"NewProcessName", "C:\\a.exe"}, {"ParentProcessName", "C:\\A.EXE"}};
  // The event holds only the renamed fields, so the first row can match only if both Image and
  // ParentImage go through the renames. Were one left as written, it would be absent and the row
  // would be false.
  detect::FieldRenames renames{{{"Image", "NewProcessName"}, {"ParentImage", "ParentProcessName"}}};
  ExpectCases(security, {{"Image|fieldref", {Str("ParentImage")}, true}, {"Image", {Str("c:\\a.exe")}, true}},
              renames);
}

TEST(ItemModifiers, ItemsThatDoNotCompile) {
  struct Bad {
    std::string key;
    std::vector<detect::RuleValue> values;
    std::string message;  // the error starts so
  };
  std::vector<Bad> cases = {
      {"Field|expand", {Str("%servers%")}, "unsupported modifier expand"},
      {"Field|hour", {Num("3")}, "unsupported modifier hour"},
      {"Field|contains|bogus", {Str("x")}, "unsupported modifier bogus"},
      {"Field|i", {Str("x")}, "unsupported modifier i"},
      {"Field|re", {Str("(unclosed")}, "bad regular expression '(unclosed'"},
      {"Field|re|i", {Str("ok"), Str("[z-a]")}, "bad regular expression '[z-a]'"},
      {"Field|cidr", {Str("10.0.0.0/33")}, "bad cidr value '10.0.0.0/33'"},
      {"Field|cidr", {Str("not-an-ip")}, "bad cidr value 'not-an-ip'"},
      {"Field|gt", {Str("many")}, "gt needs a number, not 'many'"},
      {"Field|exists", {Str("maybe")}, "exists needs true or false"},
      {"Field|startswith|endswith", {Str("x")}, "modifier endswith cannot be combined with startswith"},
      {"Field|re|contains", {Str("x")}, "modifier contains cannot be combined with re"},
      {"Field|cidr|lt", {Str("x")}, "modifier lt cannot be combined with cidr"},
      {"Field|base64|contains", {Str("a*b")}, "an encoded value cannot have wildcards"},
      {"Field|fieldref", {Null()}, "fieldref needs the name of a field"},
      {"|exists", {Bool(true)}, "a keyword cannot take modifier exists"},
      {"", {Null()}, "a keyword cannot be null"},
  };
  // Only the start of the message is compared, so the wording after it may vary. An item that
  // compiles by mistake gives an empty message and fails here too, as no expected text is empty.
  for (const auto& c : cases) {
    std::string message = CompileError(Item(c.key, c.values));
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.key << " gave: " << message;
  }
}

// One compiled matcher serves every thread at once.
TEST(ItemModifiers, SharedAcrossThreads) {
  std::vector<std::unique_ptr<detect::ItemMatcher>> matchers;
  for (const auto& item : {Item("CommandLine|contains|windash", {Str("-enc"), Str("-nop")}),
                           Item("CommandLine|re|i", {Str("POWERSHELL")}), Item("", {Str("0x3e7")})}) {
    // The address of the new element is used at once, before another emplace_back can move the
    // vector's storage. The items themselves live only as long as this loop, while the matchers
    // are used after it.
    ASSERT_TRUE(detect::CompileItem(item, {}, &matchers.emplace_back()).ok());
  }
  // Each matcher has its own reason to hit: windash lets "-enc" find "/enc", the i flag lets the
  // upper case pattern match, and the keyword 0x3e7 finds the zero-padded LogonId. The miss event
  // satisfies none of them.
  FakeEvent hit{{"CommandLine", "powershell /enc abc"}, {"LogonId", "0x000003e7"}};
  FakeEvent miss{{"CommandLine", "notepad.exe"}};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // A matcher adds at most 1 here, whether it gets one or both events wrong. Both answers
        // are asked in turn so that hits and misses mix across threads.
        for (const auto& m : matchers) wrong += m->Match(hit) != true || m->Match(miss) != false;
      }
    });
  }
  // The count is final only after every join, and a thread still joinable when the vector is
  // destroyed would end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace detect_test
