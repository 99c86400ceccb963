// Loading rules from files: selections and their forms, collections, the
// reasons rules are left out, the warnings of bad rules, the order of a
// folder's files and the errors that stop a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detect/rules/rule_set.h"
#include "tests/detect/rule_test_support.h"

namespace {

using detect::LoadReport;
using detect::RuleSet;
using rule_test::Event;
using rule_test::RuleFolder;

// A Security rule around `detection` (indented by four spaces already).
std::string SecurityRule(const std::string& detection, const std::string& extra = "") {
  // `extra` lands after the detection at column zero, so it holds top-level keys such as "level:
  // low\n". For that `detection` must end with a newline; otherwise the first key would run on
  // into its last line.
  return "title: test rule\nid: 0000-1\nlogsource:\n    product: windows\n    service: security\ndetection:\n" +
         detection + extra;
}

// The three results of a load travel together because they are independent: a load that ends in an
// error can still have filled the report, and one without an error can have left rules out.
struct Loaded {
  RuleSet rules;
  LoadReport report;
  errors::Error err;
};

// A failed load is returned like any other, so callers must check err themselves before they rely
// on the rules.
Loaded LoadPaths(const std::vector<std::string>& paths, detect::LoadOptions options = rule_test::TestOptions()) {
  Loaded l;
  l.err = RuleSet::Load(paths, options, &l.rules, &l.report);
  return l;
}

// The numbers returned are positions in load order, the same ones that Info takes.
std::vector<uint32_t> Hits(const RuleSet& rules, std::string_view channel, int64_t id, const Event& e) {
  std::vector<uint32_t> hits;
  rules.Match(channel, id, e, &hits);
  return hits;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Every form is loaded from a file of its own and tried on events that should and should not
// match, so a selection that matches everything fails just like one that matches nothing.
TEST(RuleLoad, SelectionFormsMatchAsTheFormatSays) {
  struct Probe {
    Event event;
    bool want;
  };
  struct Case {
    const char* name;
    const char* detection;
    std::vector<Probe> probes;
  };
  // Some probes hold rules that are easy to miss. Keywords with '|all' may be found in different
  // fields: foo in X and bar in Y is a match. Text is compared without regard to case, so '.exe'
  // ends "C:\x.EXE", and contains with all takes its values in any order, so "two one" will do.
  // The condition written over two lines is read as the single text "1 of sel_* and not filter".
  const std::vector<Case> cases = {
      {"map is and", "    sel:\n        A: x\n        B: y\n    condition: sel\n",
       {{{{"A", {"x"}}, {"B", {"y"}}}, true}, {{{"A", {"x"}}}, false}, {{{"B", {"y"}}}, false}}},
      {"values of a field are or", "    sel:\n        A:\n            - x\n            - y\n    condition: sel\n",
       {{{{"A", {"x"}}}, true}, {{{"A", {"y"}}}, true}, {{{"A", {"z"}}}, false}}},
      {"list of maps is or", "    sel:\n        - A: x\n        - B: y\n    condition: sel\n",
       {{{{"A", {"x"}}}, true}, {{{"B", {"y"}}}, true}, {{{"C", {"x"}}}, false}}},
      {"list of values is keywords", "    keywords:\n        - evil\n        - bad\n    condition: keywords\n",
       {{{{"X", {"very evil thing"}}}, true}, {{{"Y", {"bad"}}}, true}, {{{"X", {"good"}}}, false}}},
      {"a lone value is a keyword", "    keywords: evil\n    condition: keywords\n",
       {{{{"X", {"so evil"}}}, true}, {{{"X", {"good"}}}, false}}},
      {"keywords with all", "    keywords:\n        '|all':\n            - foo\n            - bar\n    condition: keywords\n",
       {{{{"X", {"foo and bar"}}}, true}, {{{"X", {"foo"}}, {"Y", {"bar"}}}, true}, {{{"X", {"foo"}}}, false}}},
      {"modifiers", "    sel:\n        A|endswith: '.exe'\n        B|contains|all: [one, two]\n    condition: sel\n",
       {{{{"A", {"C:\\x.EXE"}}, {"B", {"two one"}}}, true}, {{{"A", {"x.exe"}}, {"B", {"one"}}}, false}}},
      {"null is an absent field", "    sel:\n        A: x\n        B: null\n    condition: sel\n",
       {{{{"A", {"x"}}}, true}, {{{"A", {"x"}}, {"B", {"y"}}}, false}}},
      {"maps and keywords in one list", "    sel:\n        - A: x\n        - evil\n    condition: sel\n",
       {{{{"A", {"x"}}}, true}, {{{"B", {"evil"}}}, true}, {{{"B", {"good"}}}, false}}},
      {"condition list is or", "    a:\n        A: x\n    b:\n        B: y\n    condition:\n        - a\n        - b\n",
       {{{{"A", {"x"}}}, true}, {{{"B", {"y"}}}, true}, {{{"C", {"z"}}}, false}}},
      {"multi-line condition",
       "    sel_a:\n        A: x\n    sel_b:\n        B: y\n    filter:\n        C: z\n"
       "    condition:\n        1 of sel_* and\n        not filter\n",
       {{{{"A", {"x"}}}, true}, {{{"A", {"x"}}, {"C", {"z"}}}, false}, {{{"C", {"z"}}}, false}}},
  };
  for (const Case& c : cases) {
    // A fresh folder per case keeps the rule of one case out of the next.
    RuleFolder dir;
    std::string file = dir.Write("r.yml", SecurityRule(c.detection));
    Loaded l = LoadPaths({file});
    ASSERT_FALSE(l.err) << c.name << ": " << l.err.message();
    // A rule that cannot be read gives a warning and no error of its own, so the count is checked
    // too and the warnings are printed with it.
    ASSERT_EQ(l.rules.size(), 1u) << c.name << "\n" << Joined(l.report.warnings);
    for (size_t i = 0; i < c.probes.size(); i++) {
      // These rules name no event id and their log source is a whole channel, so any id would
      // serve as well as 1.
      bool got = !Hits(l.rules, "Security", 1, c.probes[i].event).empty();
      EXPECT_EQ(got, c.probes[i].want) << c.name << ", probe " << i;
    }
  }
}

TEST(RuleLoad, InfoComesFromTheRule) {
  RuleFolder dir;
  // The service stands before the product here, and name, status and tags are given too, so the
  // keys are seen to be read by name and not by place.
  std::string file = dir.Write("r.yml", "title: A title\nid: 1234-abcd\nname: a_name\nstatus: test\n"
                                        "logsource:\n    service: security\n    product: windows\n"
                                        "detection:\n    sel:\n        A: x\n    condition: sel\n"
                                        "level: critical\ntags:\n    - attack.t1059\n    - attack.execution\n");
  std::string plain = dir.Write("s.yml", SecurityRule("    sel:\n        A: x\n    condition: sel\n"));
  // Paths that name files are loaded in the order given, so the full rule is number 0 and the
  // plain one number 1.
  Loaded l = LoadPaths({file, plain});
  ASSERT_FALSE(l.err) << l.err.message();
  ASSERT_EQ(l.rules.size(), 2u);
  // A reference into l.rules, good for as long as l lives.
  const detect::RuleInfo& info = l.rules.Info(0);
  EXPECT_EQ(info.title, "A title");
  EXPECT_EQ(info.id, "1234-abcd");
  EXPECT_EQ(info.name, "a_name");
  EXPECT_EQ(info.level, detect::Level::Critical);
  EXPECT_EQ(info.tags, (std::vector<std::string>{"attack.t1059", "attack.execution"}));
  EXPECT_EQ(info.path, file);
  // No level: medium.
  EXPECT_EQ(l.rules.Info(1).level, detect::Level::Medium);
  EXPECT_EQ(l.report.loaded, 2u);
}

// The position of a name in the array must equal the value of its level, from informational at 0
// to critical at 4. Reordering the enum breaks this test.
TEST(RuleLoad, LevelsByName) {
  const char* names[] = {"informational", "low", "medium", "high", "critical"};
  for (int i = 0; i < 5; i++) {
    detect::Level level;
    ASSERT_TRUE(detect::ParseLevel(names[i], &level));
    EXPECT_EQ(static_cast<int>(level), i);
    EXPECT_EQ(detect::LevelName(level), names[i]);
  }
  detect::Level level;
  // Names are matched exactly: an unknown word is refused, and so is a known one with a capital
  // letter.
  EXPECT_FALSE(detect::ParseLevel("severe", &level));
  EXPECT_FALSE(detect::ParseLevel("High", &level));
}

TEST(RuleLoad, CollectionsShareTheirGlobalDocument) {
  RuleFolder dir;
  // Six documents make four rules, since the global and the reset ones are no rules themselves.
  // The global part holds sel and a condition that names extra, which it does not define. Each of
  // the next three documents supplies its own extra, so the detection maps must be merged key by
  // key; replacing the whole map would lose sel and the condition.
  std::string file = dir.Write("c.yml",
                               "action: global\ntitle: shared title\nlevel: high\n"
                               "detection:\n    sel:\n        A: x\n    condition: sel and extra\n"
                               "---\nlogsource:\n    product: windows\n    service: security\n"
                               "detection:\n    extra:\n        B: y\n"
                               "---\ntitle: own title\nlogsource:\n    product: windows\n    service: system\n"
                               "detection:\n    extra:\n        B: z\n"
                               "---\naction: repeat\ndetection:\n    extra:\n        B: w\n"
                               "---\naction: reset\n"
                               "---\ntitle: alone\nlogsource:\n    product: windows\n    service: system\n"
                               "detection:\n    sel:\n        C: v\n    condition: sel\n");
  Loaded l = LoadPaths({file});
  ASSERT_FALSE(l.err) << l.err.message();
  ASSERT_EQ(l.rules.size(), 4u) << Joined(l.report.warnings);
  EXPECT_EQ(l.rules.Info(0).title, "shared title");
  EXPECT_EQ(l.rules.Info(0).level, detect::Level::High);
  // A document's own key wins over the global one: "own title" replaces "shared title".
  EXPECT_EQ(l.rules.Info(1).title, "own title");
  // The repeated document gives no title, so it has the one of the document before it and not the
  // global one.
  EXPECT_EQ(l.rules.Info(2).title, "own title");
  EXPECT_EQ(l.rules.Info(3).title, "alone");
  EXPECT_EQ(l.rules.Info(3).level, detect::Level::Medium);  // the global was reset
  // The value of B tells the first three rules apart: y, z and w each belong to one. The list must
  // hold exactly that rule, so a selection left over from a neighbouring document would show.
  EXPECT_EQ(Hits(l.rules, "Security", 1, Event{{"A", {"x"}}, {"B", {"y"}}}), std::vector<uint32_t>{0});
  EXPECT_EQ(Hits(l.rules, "System", 1, Event{{"A", {"x"}}, {"B", {"z"}}}), std::vector<uint32_t>{1});
  // The repeated document keeps the previous one's log source and global
  // keys, with its own selection.
  EXPECT_EQ(Hits(l.rules, "System", 1, Event{{"A", {"x"}}, {"B", {"w"}}}), std::vector<uint32_t>{2});
  // This event has no field A. It can match only if the global sel with A: x is gone from the last
  // rule.
  EXPECT_EQ(Hits(l.rules, "System", 1, Event{{"C", {"v"}}}), std::vector<uint32_t>{3});
  EXPECT_TRUE(l.report.warnings.empty()) << Joined(l.report.warnings);
}

// Rules left out on purpose are counted under a reason and give no warning. That sets them apart
// from broken rules, which do.
TEST(RuleLoad, SkippedRulesAreCountedByReason) {
  struct Case {
    const char* rule;
    const char* reason;
  };
  const std::string sel = "    sel:\n        A: x\n    condition: sel\n";
  // The second text is the key under which the report counts the rule, compared in full, so
  // rewording a reason means changing it here too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {SecurityRule(sel, "status: deprecated\n"), "deprecated"},
      {SecurityRule(sel, "status: unsupported\n"), "unsupported status"},
      {"title: t\nlogsource:\n    product: linux\n    service: auditd\ndetection:\n" + sel, "other product"},
      {"title: t\nlogsource:\n    product: windows\n    service: nosuchservice\ndetection:\n" + sel,
       "unknown log source"},
      {SecurityRule(sel, "level: low\n"), "below the chosen level"},
      {SecurityRule("    sel:\n        A: x\n    timeframe: 5m\n    condition: sel | count() > 5\n"),
       "unsupported aggregation"},
      {SecurityRule("    sel:\n        A|expand: '%servers%'\n    condition: sel\n"), "unsupported modifier expand"},
      {SecurityRule("    sel:\n        A|hour: 3\n    condition: sel\n"), "unsupported modifier hour"},
      {"title: f\nlogsource:\n    product: windows\nfilter:\n    rules:\n        - 0000-1\n"
       "    selection:\n        A: x\n    condition: not selection\n",
       "meta filter"},
  };
  for (const auto& [rule, reason] : cases) {
    RuleFolder dir;
    dir.Write("skipped.yml", rule);
    // The good rule beside the skipped one shows that leaving a rule out does not stop the rest of
    // the folder.
    dir.Write("good.yml", SecurityRule(sel));
    detect::LoadOptions options = rule_test::TestOptions();
    // The limit includes its own level: the good rule names none, counts as medium and is kept,
    // while "level: low" falls below it.
    options.minLevel = detect::Level::Medium;
    Loaded l = LoadPaths({dir.path()}, options);
    ASSERT_FALSE(l.err) << reason << ": " << l.err.message();
    EXPECT_EQ(l.rules.size(), 1u) << reason;
    // Comparing the whole map also shows that the rule is counted once and under no second reason.
    EXPECT_EQ(l.report.skipped, (std::map<std::string, size_t>{{reason, 1}})) << reason;
    EXPECT_TRUE(l.report.warnings.empty()) << reason << ": " << Joined(l.report.warnings);
  }
}

// One broken file must cost exactly one warning and leave its neighbour loaded. Among the cases
// are 5000 nested brackets, which have to come back as a parse failure and not exhaust the stack,
// and an alias without an anchor.
TEST(RuleLoad, BadRulesAreWarningsAndTheRestLoads) {
  const std::string sel = "    sel:\n        A: x\n    condition: sel\n";
  // Each bad file's warning is its path, ": ", then this.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"title: [unclosed\n", "not YAML: "},
      {"just some text\n", "not a rule (the document is not a map)"},
      {"title: t\nlogsource:\n    product: windows\n    service: security\n", "no detection"},
      {SecurityRule("    sel:\n        A: x\n"), "no condition"},
      {SecurityRule("    sel:\n        A: x\n    condition: sel and nope\n"),
       "condition names unknown selection \"nope\""},
      {SecurityRule("    sel:\n        A|re: '(unclosed'\n    condition: sel\n"),
       "selection \"sel\" field \"A\": bad regular expression"},
      {SecurityRule("    sel:\n        A:\n            B: x\n    condition: sel\n"),
       "selection \"sel\" field \"A\" has a map where values belong"},
      {SecurityRule("    sel:\n    condition: sel\n"), "selection \"sel\" is empty"},
      {SecurityRule(sel, "level: severe\n"), "unknown level \"severe\""},
      {"title: t\ndetection:\n" + sel, "no logsource"},
      {"action: global\ntitle: t\n---\naction: twice\n", "unknown action \"twice\""},
      {"title: c\ncorrelation: 5\n", ""},
      {SecurityRule("") + "    - a\n", "detection is not a map"},
      {SecurityRule("    sel:\n        A: x\n    condition:\n        - sel\n        - [sel]\n"),
       "condition list holds something that is not text"},
      {SecurityRule("    sel:\n        - [A, B]\n    condition: sel\n"), "selection \"sel\" has a list inside its list"},
      {SecurityRule("    sel:\n        A: []\n    condition: sel\n"), "selection \"sel\" field \"A\" has an empty list"},
      {std::string(5000, '[') + std::string(5000, ']') + "\n", "not YAML: "},
      {"a: &x 1\nb: *y\n", "not YAML: "},
  };
  for (const auto& [rule, want] : cases) {
    RuleFolder dir;
    // The path is kept because the warning has to begin with it.
    std::string bad = dir.Write("bad.yml", rule);
    dir.Write("good.yml", SecurityRule(sel));
    std::vector<std::string> sunk;
    detect::LoadOptions options = rule_test::TestOptions();
    // The callback writes to a local by reference, which works because the load is over before
    // `sunk` goes out of scope.
    options.onWarning = [&](const std::string& line) { sunk.push_back(line); };
    Loaded l = LoadPaths({dir.path()}, options);
    ASSERT_FALSE(l.err) << want << ": " << l.err.message();
    EXPECT_EQ(l.rules.size(), 1u) << want;
    ASSERT_EQ(l.report.warnings.size(), 1u) << want << "\n" << Joined(l.report.warnings);
    const std::string& line = l.report.warnings[0];
    // rfind with position 0 can match only at the start of the line, so this is a test for a
    // prefix.
    EXPECT_EQ(line.rfind(bad, 0), 0u) << line;
    // An empty `want`, as the correlation case has, is found in any line. For that case the path
    // and the number of warnings are all that is checked.
    EXPECT_NE(line.find(want), std::string::npos) << line;
    // The callback must be given the same lines as the report, in the same order.
    EXPECT_EQ(sunk, l.report.warnings);
  }
}

TEST(RuleLoad, WarningsOfACollectionNameTheDocument) {
  RuleFolder dir;
  // The first document is sound and the second names a selection that does not exist, so a warning
  // without a document number would leave the reader guessing which one is meant.
  std::string file = dir.Write("two.yml", SecurityRule("    sel:\n        A: x\n    condition: sel\n") + "---\n" +
                                              SecurityRule("    sel:\n        A: x\n    condition: other\n"));
  Loaded l = LoadPaths({file});
  ASSERT_FALSE(l.err);
  EXPECT_EQ(l.rules.size(), 1u);
  // Documents are counted from 1. The first one still loads, so a bad document does not take its
  // whole file with it.
  EXPECT_EQ(l.report.warnings,
            std::vector<std::string>{file + " (document 2): condition names unknown selection \"other\""});
}

// The order matters because a rule's number is its place in it, and the hits are reported by those
// numbers.
TEST(RuleLoad, FolderFilesLoadInByteOrderOfTheirPaths) {
  RuleFolder dir;
  const std::string sel = "    sel:\n        A: x\n    condition: sel\n";
  auto rule = [&](const std::string& title) {
    // The log source has a service but no product, and such a rule still loads.
    return "title: " + title + "\nlogsource:\n    service: security\ndetection:\n" + sel;
  };
  // The files are written out of order, so the order of creation cannot pass for the sorted one.
  dir.Write("b.yml", rule("b"));
  dir.Write("a/c.yaml", rule("a/c"));
  dir.Write("B.yml", rule("B"));
  dir.Write("a-b.yml", rule("a-b"));
  dir.Write("sub/deeper/d.yml", rule("sub/deeper/d"));
  dir.Write("notes.txt", rule("not a rule file"));
  dir.Write("sub/e.YML.bak", rule("not one either"));
  // This extension is not one a folder is searched for, but a file named outright is loaded
  // whatever it is called. It stands in the same folder and must not be loaded a second time from
  // there.
  std::string lone = dir.Write("lone.rule", rule("named file"));
  Loaded l = LoadPaths({lone, dir.path()});
  ASSERT_FALSE(l.err) << l.err.message();
  std::vector<std::string> titles;
  for (size_t i = 0; i < l.rules.size(); i++) titles.push_back(l.rules.Info(i).title);
  // The named file comes first because its path was given first. Then bytes decide: "B" (0x42)
  // sorts before "a" (0x61), and "a-b.yml" before "a/c.yaml" because "-" (0x2D) is less than "/"
  // (0x2F). Sorting folder by folder, or without regard to case, would give another order.
  EXPECT_EQ(titles, (std::vector<std::string>{"named file", "B", "a-b", "a/c", "b", "sub/deeper/d"}));
  // All of them match, in load order.
  EXPECT_EQ(Hits(l.rules, "SECURITY", 7, Event{{"A", {"x"}}}), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

// An error means that there was nothing to load. A path that does not exist, a folder without rule
// files and a file that holds no readable rule all count as that.
TEST(RuleLoad, PathsWithoutRulesAreErrors) {
  RuleFolder dir;
  std::string missing = dir.path() + "/nowhere";
  Loaded l = LoadPaths({missing});
  ASSERT_TRUE(l.err);
  // Only the path is looked for, since the rest of the message may depend on the system.
  EXPECT_NE(l.err.message().find(missing), std::string::npos) << l.err.message();

  RuleFolder empty;
  empty.Write("readme.txt", "nothing here");
  l = LoadPaths({empty.path()});
  ASSERT_TRUE(l.err);
  EXPECT_EQ(l.err.message(), "no rules in " + empty.path());

  RuleFolder broken;
  // Unreadable text gives both results: the warning says what is wrong with the file, and the
  // error says that no rule came of it.
  std::string file = broken.Write("x.yml", "{{{");
  l = LoadPaths({file});
  ASSERT_TRUE(l.err);
  EXPECT_EQ(l.err.message(), "no rules in " + file);
  EXPECT_EQ(l.report.warnings.size(), 1u);

  // A folder whose only rule is left out still holds a rule.
  RuleFolder skipped;
  // Being left out for its status is not a failure, so a load may succeed with a rule set of size
  // 0. Callers cannot take the absence of an error to mean that there are rules.
  skipped.Write("x.yml", SecurityRule("    sel:\n        A: x\n    condition: sel\n", "status: deprecated\n"));
  l = LoadPaths({skipped.path()});
  EXPECT_FALSE(l.err);
  EXPECT_EQ(l.rules.size(), 0u);
}

// One rule on process_creation stands for two kinds of event: id 1 of the Sysmon channel, where
// the field is Image, and id 4688 of Security, where the same value is called NewProcessName.
TEST(RuleLoad, LogSourceAlternativesCompileWithTheirRenames) {
  RuleFolder dir;
  std::string file = dir.Write("p.yml",
                               "title: cmd\nlogsource:\n    product: windows\n    category: process_creation\n"
                               "detection:\n    sel:\n        Image|endswith: '\\cmd.exe'\n    condition: sel\n");
  Loaded l = LoadPaths({file});
  ASSERT_FALSE(l.err) << l.err.message();
  ASSERT_EQ(l.rules.size(), 1u);
  const char* sysmon = "Microsoft-Windows-Sysmon/Operational";
  struct Probe {
    const char* channel;
    int64_t id;
    Event event;
    bool want;
  };
  // Starting from the events that match, the others change one thing at a time: the id, the field
  // name or the channel. The rename must hold for its own alternative only, so Image in a Security
  // event and NewProcessName in a Sysmon event are both misses.
  const std::vector<Probe> probes = {
      {sysmon, 1, Event{{"Image", {"C:\\Windows\\cmd.exe"}}}, true},
      {"microsoft-windows-sysmon/operational", 1, Event{{"Image", {"C:\\Windows\\cmd.exe"}}}, true},
      {sysmon, 2, Event{{"Image", {"C:\\Windows\\cmd.exe"}}}, false},
      {sysmon, 1, Event{{"NewProcessName", {"C:\\Windows\\cmd.exe"}}}, false},
      {"Security", 4688, Event{{"NewProcessName", {"C:\\Windows\\cmd.exe"}}}, true},
      {"Security", 4688, Event{{"Image", {"C:\\Windows\\cmd.exe"}}}, false},
      {"Security", 4689, Event{{"NewProcessName", {"C:\\Windows\\cmd.exe"}}}, false},
      {"System", 4688, Event{{"NewProcessName", {"C:\\Windows\\cmd.exe"}}}, false},
  };
  for (size_t i = 0; i < probes.size(); i++) {
    const Probe& p = probes[i];
    EXPECT_EQ(!Hits(l.rules, p.channel, p.id, p.event).empty(), p.want) << "probe " << i;
  }
  // AnyFor answers from the channel and id alone, and must rule out the pairs that neither
  // alternative covers: the right channel with another id, and the right id in another channel.
  EXPECT_TRUE(l.rules.AnyFor(sysmon, 1));
  EXPECT_FALSE(l.rules.AnyFor(sysmon, 2));
  EXPECT_TRUE(l.rules.AnyFor("SECURITY", 4688));
  EXPECT_FALSE(l.rules.AnyFor("Application", 4688));
}

TEST(RuleLoad, ARuleMatchingInTwoAlternativesIsOneHit) {
  RuleFolder dir;
  // The category has to be known to the test options, or the rule would be skipped as an unknown
  // log source and the count below would fail.
  dir.Write("a.yml", "title: twice\nlogsource:\n    product: windows\n    category: twice\n"
                     "detection:\n    sel:\n        A: x\n    condition: sel\n");
  dir.Write("b.yml", "title: everywhere\nlogsource:\n    product: windows\n"
                     "detection:\n    keywords:\n        - x\n    condition: keywords\n");
  Loaded l = LoadPaths({dir.path()});
  ASSERT_EQ(l.rules.size(), 2u) << Joined(l.report.warnings);
  // The lists are compared whole, so a rule reported once per alternative would give 0 twice and
  // fail.
  EXPECT_EQ(Hits(l.rules, "Security", 1, Event{{"A", {"x"}}}), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(Hits(l.rules, "Security", 2, Event{{"A", {"x"}}}), (std::vector<uint32_t>{0, 1}));
  // The rule without a service still hits in a channel that no log source names, while the first
  // one stays within its own.
  EXPECT_EQ(Hits(l.rules, "Whatever/Operational", 2, Event{{"A", {"x"}}}), (std::vector<uint32_t>{1}));
  // The rule of every channel is enough to make this true for any channel and id, so with such a
  // rule loaded AnyFor can no longer rule an event out.
  EXPECT_TRUE(l.rules.AnyFor("Whatever/Operational", 2));
}

}  // namespace
