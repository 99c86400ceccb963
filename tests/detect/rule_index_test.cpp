// The index gives exactly the hits of trying every rule: rules pinned to
// event ids by their detection or their log source, rules whose ids the
// condition cannot pin, rules of every channel.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "detect/rules/rule_set.h"
#include "tests/detect/rule_test_support.h"

namespace {

using rule_test::Event;

// These strings are the bodies of a detection map, condition included, indented by four spaces
// because they are pasted right after a "detection:" line. The test counts them with std::size, so
// a new entry needs no other change as long as it loads without a warning.
const char* const kSecurityRules[] = {
    // Pinned to one id, to two, to their intersection, to a list of maps.
    "    sel:\n        EventID: 4624\n        LogonType: 3\n    condition: sel\n",
    "    sel:\n        EventID:\n            - 4624\n            - 4625\n    condition: sel\n",
    "    sel_a:\n        EventID: 4624\n    sel_b:\n        EventID: [4624, 4625]\n    condition: all of sel_*\n",
    "    sel:\n        - EventID: 7045\n          A: x\n        - EventID: 7036\n    condition: sel\n",
    "    sel:\n        EventID: '4625'\n    condition: sel\n",
    // Not pinned: a negated id, an or with an unpinned side, an odd text.
    "    sel:\n        A: x\n    filter:\n        EventID: 4624\n    condition: sel and not filter\n",
    "    sel_a:\n        EventID: 4624\n    sel_b:\n        A: x\n    condition: 1 of sel_*\n",
    "    sel:\n        EventID: '04624'\n    condition: sel\n",
    "    a:\n        EventID: 4624\n    b:\n        LogonType: 3\n    condition:\n        - a\n        - b\n",
    "    a:\n        EventID: 4624\n    b:\n        EventID: 4625\n    c:\n        A: x\n    condition: 2 of them\n",
    "    a:\n        EventID: 4624\n    b:\n        EventID: 4625\n    condition: 2 of them\n",
    "    sel:\n        EventID|contains: '46'\n    condition: sel\n",
};

// Match, which goes through the index, is compared with MatchEveryRule, which tries the rules one
// by one, over a grid of channels, ids and field sets. A rule filed under too few ids shows up as
// a hit missing from the first list.
TEST(RuleIndex, GivesTheHitsOfTryingEveryRule) {
  rule_test::RuleFolder dir;
  int n = 0;
  for (const char* detection : kSecurityRules) {
    // Counting from 10 keeps the names at two digits, so the byte order of the files is the order
    // of the array: twelve bodies become r10.yml to r21.yml, ahead of r50.yml.
    dir.Write("r" + std::to_string(10 + n++) + ".yml",
              "title: t\nlogsource:\n    product: windows\n    service: security\ndetection:\n" +
                  std::string(detection));
  }
  // Here the detection itself pins id 1 on top of what the category allows. The next rule has the
  // same Image test without an EventID, so its ids can come from the log source alone.
  dir.Write("r50.yml", "title: p\nlogsource:\n    category: process_creation\n    product: windows\n"
                       "detection:\n    sel:\n        EventID: 1\n        Image|endswith: '\\cmd.exe'\n"
                       "    condition: sel\n");
  dir.Write("r51.yml", "title: p\nlogsource:\n    category: process_creation\n    product: windows\n"
                       "detection:\n    sel:\n        Image|endswith: '\\cmd.exe'\n    condition: sel\n");
  // With neither service nor category this rule applies to every channel, and a keyword is sought
  // in the values of all fields.
  dir.Write("r52.yml", "title: k\nlogsource:\n    product: windows\n"
                       "detection:\n    keywords:\n        - x\n    condition: keywords\n");
  dir.Write("r53.yml", "title: s\nlogsource:\n    product: windows\n    service: system\n"
                       "detection:\n    sel:\n        EventID: 7045\n    condition: sel\n");
  detect::RuleSet rules;
  detect::LoadReport report;
  ASSERT_FALSE(detect::RuleSet::Load({dir.path()}, rule_test::TestOptions(), &rules, &report));
  // The 4 stands for r50 to r53. A rule that fails to load is a warning and not an error, so
  // without this count a mistyped body would silently drop out of the comparison.
  ASSERT_EQ(rules.size(), std::size(kSecurityRules) + 4) << (report.warnings.empty() ? "" : report.warnings[0]);

  // The lower-case "security" checks that channels are compared without regard to case. "Other" is
  // no rule's service, so there the rule of every channel is left to hit.
  const char* channels[] = {"Security", "security", "System", "Microsoft-Windows-Sysmon/Operational", "Other"};
  // 46 and 4688 contain "46" without being pinned by any rule above, which exercises the
  // EventID|contains rule. 3 is named by none of them.
  const int64_t ids[] = {1, 3, 4624, 4625, 4688, 7036, 7045, 46};
  using Fields = std::vector<std::pair<std::string, std::vector<std::string>>>;
  const Fields extras[] = {{}, {{"A", {"x"}}}, {{"LogonType", {"3"}}}, {{"A", {"x"}}, {"LogonType", {"3"}}},
                           {{"Image", {"C:\\cmd.exe"}}}, {{"NewProcessName", {"C:\\cmd.exe"}}}};
  // The grid makes 5 * 8 * 6 = 240 events, so more than 60 must have hits. The keyword x alone
  // gives 160: it stands in four of the six field sets, the two with A and the two with "cmd.exe".
  size_t events = 0, withHits = 0;
  std::vector<uint32_t> indexed, every;
  for (const char* channel : channels) {
    for (int64_t id : ids) {
      for (const Fields& extra : extras) {
        // The id is given twice, as a field for the rules that test EventID and as an argument for
        // the index. The two must agree, or the two ways of matching would be asked about
        // different events.
        std::map<std::string, std::vector<std::string>> fields{{"EventID", {std::to_string(id)}}};
        for (const auto& [name, values] : extra) fields[name] = values;
        Event full(std::move(fields));
        indexed.clear();
        every.clear();
        rules.Match(channel, id, full, &indexed);
        rules.MatchEveryRule(channel, id, full, &every);
        // Comparing the vectors checks the order of the hits and the absence of duplicates as well
        // as the set.
        EXPECT_EQ(indexed, every) << channel << " " << id << " extra " << extra.size();
        if (!indexed.empty()) {
          withHits++;
          // This is checked in one direction only: AnyFor sees no fields, so it may be true for an
          // event that no rule matches in the end.
          EXPECT_TRUE(rules.AnyFor(channel, id)) << channel << " " << id;
        }
        events++;
      }
    }
  }
  // The cases are not vacuous.
  EXPECT_GT(withHits, events / 4);
}

// Four threads share one RuleSet without a lock, so Match must not keep state from one call that
// another can disturb.
TEST(RuleIndex, MatchesFromManyThreadsAtOnce) {
  rule_test::RuleFolder dir;
  // The three rules use a regular expression, contains with all, and a wildcard keyword, so
  // different kinds of matching run at once. Their file names make them rules 0, 1 and 2.
  dir.Write("a.yml", "title: a\nlogsource:\n    product: windows\n    service: security\ndetection:\n"
                     "    sel:\n        EventID: 4688\n        CommandLine|re: 'who(am)?i'\n    condition: sel\n");
  dir.Write("b.yml", "title: b\nlogsource:\n    product: windows\n    service: security\ndetection:\n"
                     "    sel:\n        CommandLine|contains|all: [who, priv]\n    condition: sel\n");
  dir.Write("c.yml", "title: c\nlogsource:\n    product: windows\n"
                     "detection:\n    keywords:\n        - '*whoami*'\n    condition: keywords\n");
  detect::RuleSet rules;
  detect::LoadReport report;
  ASSERT_FALSE(detect::RuleSet::Load({dir.path()}, rule_test::TestOptions(), &rules, &report));
  ASSERT_EQ(rules.size(), 3u);
  const Event hit({{"EventID", {"4688"}}, {"CommandLine", {"whoami /priv"}}});
  const Event miss({{"EventID", {"4688"}}, {"CommandLine", {"dir"}}});
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so no two threads write the same element
  // and the vector never reallocates.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      std::vector<uint32_t> hits;
      for (int i = 0; i < 2000; i++) {
        hits.clear();
        // Even and odd threads ask for opposite events at the same step: at i = 0 thread 0 takes
        // miss and thread 1 takes hit. Hits leaking from one thread into another would then show
        // as a wrong list.
        rules.Match("Security", 4688, (i + t) % 2 ? hit : miss, &hits);
        if (hits != ((i + t) % 2 ? std::vector<uint32_t>{0, 1, 2} : std::vector<uint32_t>{})) wrong[t]++;
      }
    });
  }
  // The counts may be read only after the joins, which order the threads' writes before the
  // comparison.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
