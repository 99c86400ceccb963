// quarry hunting with rules (-rules): detections instead of events, each with
// its rule's key first, alone and with the options that shape a run; the
// table of -s, the end line, and rules and options that are wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "tests/e2e/run.h"
#include "tests/support/evtx_writer.h"

namespace {

using namespace evtxwriter;

// Every time in the expectations derives from this second: event n of a log built with Log(events,
// s) is created at kT0 + s + n - 1.
constexpr int64_t kT0 = 1483228800;  // 2017-01-01T00:00:00Z

// Record ids keep the writer's default and start at 1 in each log, which the -rid case relies on.
// EXPECT is used here because gtest's ASSERT macros return without a value and so don't compile in
// a function that returns one.
FileBuilder Log(std::vector<EventSpec> events, int64_t firstSecond) {
  EventStreamOptions opt;
  opt.firstTimestamp = fileTimeFromUnix(kT0 + firstSecond);
  EventFile ef = writeEventFile(events, opt);
  EXPECT_EQ(ef.error, "");
  return ef.file;
}

// Sets no channel or provider name, so EventSpec's defaults apply, and the rules with "service:
// security" have to match events made this way.
EventSpec SecurityEvent(uint16_t id, std::vector<DataItem> data) {
  EventSpec e;
  e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  e.eventId = id;
  e.data = std::move(data);
  return e;
}

// The rules below, one file each, named so that their byte order is their
// load order; a rule for another product and one that does not read.
constexpr const char* kProcessRule = R"(title: Command shell started
id: 11111111-0000-0000-0000-000000000001
status: test
level: high
tags:
  - attack.execution
  - attack.t1059
logsource:
  category: process_creation
  product: windows
detection:
  selection:
    Image|endswith: '\cmd.exe'
  condition: selection
)";
// The three fields must all match: alice's logon has type 3 and is found, bob's differs in type 2
// alone and is not. TargetLogonId is a number in the log but text in the rule, so the match
// depends on how the value is rendered, 0x3e7. Having no tags, the rule also shows that the output
// then carries an empty list.
constexpr const char* kLogonRule = R"(title: Network logon
id: 11111111-0000-0000-0000-000000000002
level: low
logsource:
  product: windows
  service: security
detection:
  selection:
    EventID: 4624
    LogonType: 3
    TargetLogonId: '0x3e7'
  condition: selection
)";
// A keyword names no field; it is found inside the CommandLine of the 4688 event, "cmd.exe /c
// whoami". The quotes and the comma in the title make the JSON and CSV tests exercise their
// escaping.
constexpr const char* kKeywordRule = R"(title: Whoami anywhere, with "quotes", and a comma
id: 11111111-0000-0000-0000-000000000003
level: critical
logsource:
  product: windows
  service: security
detection:
  keywords:
    - 'whoami'
  condition: keywords
)";
// Counted in the end line as skipped for its product, and absent from the detections and from the
// table of -s.
constexpr const char* kLinuxRule = R"(title: Not for event logs
id: 11111111-0000-0000-0000-000000000004
logsource:
  product: linux
  service: auth
detection:
  selection:
    user: root
  condition: selection
)";

// gtest builds a new fixture for each test, so each has its own temporary folder and may add rule
// files without disturbing the others.
class Hunt : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(rules() + "/sub");
    e2e::WriteFile(rules() + "/01_process.yml", kProcessRule);
    e2e::WriteFile(rules() + "/02_logon.yml", kLogonRule);
    // Despite its number this rule loads last, since "sub" sorts after the digits that start the
    // other names. It also covers rules in a subfolder and the .yaml extension.
    e2e::WriteFile(rules() + "/sub/03_keyword.yaml", kKeywordRule);
    e2e::WriteFile(rules() + "/04_linux.yml", kLinuxRule);
    // Must be passed over silently: the end line counts 3 rules loaded and 1 skipped, which leaves
    // no room for this file.
    e2e::WriteFile(rules() + "/notes.txt", "not a rule");

    // Records 1 to 3, at 00:00:01 to 00:00:03. The first event has NewProcessName where the
    // process rule asks for Image, so it matches only if the field is mapped.
    Write(security(), Log({SecurityEvent(4688, {{"NewProcessName", Value::string("C:\\Windows\\System32\\cmd.exe")},
                                                {"CommandLine", Value::string("cmd.exe /c whoami")}}),
                           SecurityEvent(4624, {{"TargetUserName", Value::string("alice")},
                                                {"LogonType", Value::uint32(3)},
                                                {"TargetLogonId", Value::hexInt64(0x3e7)}}),
                           SecurityEvent(4624, {{"TargetUserName", Value::string("bob")},
                                                {"LogonType", Value::uint32(2)},
                                                {"TargetLogonId", Value::hexInt64(0x3e7)}})},
                          1));
    // The upper case CMD.EXE shows that the rule's '\cmd.exe' matches regardless of case. The
    // command line lacks "whoami", so the keyword rule stays out. This is record 1 of its own log,
    // at 00:00:10.
    EventSpec sysmon;
    sysmon.provider = "Microsoft-Windows-Sysmon";
    sysmon.channel = "Microsoft-Windows-Sysmon/Operational";
    sysmon.eventId = 1;
    sysmon.data = {{"Image", Value::string("C:\\Windows\\System32\\CMD.EXE")},
                   {"CommandLine", Value::string("cmd")}};
    Write(sysmonLog(), Log({sysmon}, 10));
  }

  // A failed ASSERT leaves this helper but not its caller; gtest still skips the test body when
  // the failure happens during SetUp.
  static void Write(const std::string& path, const FileBuilder& f) {
    auto err = f.writeTo(path);
    ASSERT_FALSE(err) << *err;
  }
  std::string rules() const { return dir_.File("rules"); }
  std::string security() const { return dir_.File("security.evtx"); }
  std::string sysmonLog() const { return dir_.File("sysmon.evtx"); }

  static e2e::RunResult Quarry(std::vector<std::string> args) {
    args.insert(args.begin(), QUARRY_BIN);
    return e2e::Run(args);
  }
  // The rule ids of the detection lines, in order.
  static std::vector<std::string> Ids(const std::string& out) {
    std::vector<std::string> ids;
    // The captured digit is the last one of the id, which is enough to tell the rules above apart.
    // The search is not anchored, so text before the opening brace does no harm.
    static const std::regex id(R"(\{"@rule":\{"id":"11111111-0000-0000-0000-00000000000(\d))");
    for (const std::string& line : e2e::Lines(out)) {
      std::smatch m;
      // A line without a rule key is kept whole behind a "?", so it breaks the comparison and
      // shows up in the failure message instead of vanishing.
      ids.push_back(std::regex_search(line, m, id) ? m[1].str() : "?" + line);
    }
    return ids;
  }

  e2e::TempDir dir_;
};

TEST_F(Hunt, PrintsEachEventOncePerMatchingRuleWithTheRuleFirst) {
  // The same logs without rules give the plain event lines from which the expected detections are
  // built.
  const e2e::RunResult dump = Quarry({security(), sysmonLog()});
  const e2e::RunResult r = Quarry({"-rules", rules(), security(), sysmonLog()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> events = e2e::Lines(dump.out), lines = e2e::Lines(r.out);
  // Three security events and one from Sysmon. This has to stop the test on failure, as events[0]
  // to events[3] are read below.
  ASSERT_EQ(events.size(), 4u);
  // 4688 by the process rule (through its renamed field) and the keyword
  // rule, in load order; the network logon; Sysmon's process creation.
  ASSERT_EQ(Ids(r.out), (std::vector<std::string>{"1", "3", "2", "1"}));
  const std::string process =
      R"({"@rule":{"id":"11111111-0000-0000-0000-000000000001","level":"high","tags":["attack.execution","attack.t1059"],"title":"Command shell started"},)";
  // substr(1) drops the opening brace of the plain line, because the expected prefix already opens
  // the object and ends in a comma. The rest of the event must be unchanged byte for byte.
  EXPECT_EQ(lines[0], process + events[0].substr(1));
  EXPECT_EQ(lines[1],
            R"({"@rule":{"id":"11111111-0000-0000-0000-000000000003","level":"critical","tags":[],"title":"Whoami anywhere, with \"quotes\", and a comma"},)" +
                events[0].substr(1));
  EXPECT_EQ(lines[2], R"({"@rule":{"id":"11111111-0000-0000-0000-000000000002","level":"low","tags":[],"title":"Network logon"},)" +
                          events[1].substr(1));
  EXPECT_EQ(lines[3], process + events[3].substr(1));
  // Detections and events differ: the 4688 event matches two rules, so 1 critical, 2 high and 1
  // low make 4 detections from 3 events. Bob's logon matches none.
  EXPECT_NE(r.err.find("Hunting done: 3 rules loaded, 1 skipped (other product: 1); 4 detections (critical: 1, high: 2, "
                       "medium: 0, low: 1, informational: 0); 3 events matched"),
            std::string::npos)
      << r.err;
}

TEST_F(Hunt, KeepsTheOptionsThatShapeARun) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> ids;
  };
  // -level is a minimum: "high" keeps the critical rule 3 and drops the low rule 2. -rid 2- leaves
  // out the first record of both logs, so just alice's logon remains. Both time bounds are
  // inclusive: -start at second 2 keeps her logon, and -stop at second 1 keeps the 4688 event with
  // its two detections.
  const std::vector<Case> cases = {
      {{"-level", "high"}, {"1", "3", "1"}},
      {{"-level", "critical"}, {"3"}},
      {{"-xid", "4688"}, {"2", "1"}},
      {{"-rid", "2-"}, {"2"}},
      {{"-start", "2017-01-01T00:00:02Z"}, {"2", "1"}},
      {{"-stop", "2017-01-01T00:00:01Z"}, {"1", "3"}},
      {{"-c"}, {"1", "3", "2", "1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-rules", rules()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(security());
    args.push_back(sysmonLog());
    const e2e::RunResult r = Quarry(args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(Ids(r.out), c.ids) << c.args[0];
  }
  // The prefix of -t, then the rule's key, then the source's.
  const e2e::RunResult r = Quarry({"-rules", rules() + "/02_logon.yml", "-t", "-source", security()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compares what stands before the event itself. Alice's logon is at kT0 + 2 seconds, in
  // nanoseconds 1483228802000000000. Here -rules is given a single file, not a folder.
  EXPECT_EQ(r.out.substr(0, r.out.find("\"Event\"")),
            std::to_string((kT0 + 2) * 1000000000) +
                R"(: {"@rule":{"id":"11111111-0000-0000-0000-000000000002","level":"low","tags":[],"title":"Network logon"},"@source":")" +
                security() + "\",");
  // Into a file with -out.
  const std::string out = dir_.File("detections.json");
  const e2e::RunResult o = Quarry({"-rules", rules(), "-out", out, security()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Ids(e2e::ReadFile(out)), (std::vector<std::string>{"1", "3", "2"}));
}

TEST_F(Hunt, MakesATimelineOfDetections) {
  const e2e::RunResult r = Quarry({"-rules", rules(), "-format", "csv", "-source", security()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = e2e::Lines(r.out);
  // The header and three detections, the 4688 event having two rows.
  ASSERT_EQ(rows.size(), 4u) << r.out;
  // Rows end in CR LF; splitting at the line feed leaves the carriage return on the row.
  EXPECT_EQ(rows[0], "Source,Timestamp,Rule,RuleLevel,RuleId,Computer,Channel,EventID,RecordID,Level,Provider,Details\r");
  const std::string head = security() + ",2017-01-01T00:00:01Z,";
  // WKS-01 is the computer name in the written events. Cutting there separates the source, time
  // and rule columns from those of the event.
  EXPECT_EQ(rows[1].substr(0, rows[1].find(",WKS-01")), head + "Command shell started,high,11111111-0000-0000-0000-000000000001");
  // In CSV a field with a comma or quotes is enclosed in quotes, and each quote inside it is
  // doubled.
  EXPECT_EQ(rows[2].substr(0, rows[2].find(",WKS-01")),
            head + "\"Whoami anywhere, with \"\"quotes\"\", and a comma\",critical,11111111-0000-0000-0000-000000000003");
  // Both rows come from the same event, so they must agree from the computer column on.
  EXPECT_EQ(rows[1].substr(rows[1].find(",WKS-01")), rows[2].substr(rows[2].find(",WKS-01")));
}

TEST_F(Hunt, CountsDetectionsPerRuleWithStatistics) {
  const e2e::RunResult r = Quarry({"-s", "-rules", rules(), security(), sysmonLog()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared as a whole, so the order of rows counts too: from the most severe level down, not by
  // count, as the critical rule with 1 precedes the high one with 2. The count of 2 adds up both
  // logs.
  EXPECT_EQ(r.out,
            "Level,Title,Id,Count\n"
            "critical,\"Whoami anywhere, with \"\"quotes\"\", and a comma\",11111111-0000-0000-0000-000000000003,1\n"
            "high,Command shell started,11111111-0000-0000-0000-000000000001,2\n"
            "low,Network logon,11111111-0000-0000-0000-000000000002,1\n");
}

TEST_F(Hunt, BadRulesAreWarnedAboutAndTheRestLoads) {
  e2e::WriteFile(rules() + "/05_broken.yml", "title: [unclosed\n  : :\n");
  // Valid YAML, but the condition refers to "other", which the detection does not define.
  e2e::WriteFile(rules() + "/06_unknown.yml", R"(title: Names a selection it lacks
id: 11111111-0000-0000-0000-000000000006
logsource:
  product: windows
  service: security
detection:
  selection:
    EventID: 1
  condition: selection and other
)");
  e2e::WriteFile(rules() + "/07_regex.yml", R"(title: A regular expression that does not compile
id: 11111111-0000-0000-0000-000000000007
logsource:
  product: windows
  service: security
detection:
  selection:
    CommandLine|re: 'who(ami'
  condition: selection
)");
  const e2e::RunResult r = Quarry({"-rules", rules(), security()});
  // Bad rule files are warnings and leave the exit status at 0, unlike a bad rule path or option,
  // which ends the run with 2.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Ids(r.out), (std::vector<std::string>{"1", "3", "2"}));
  for (const char* file : {"05_broken.yml", "06_unknown.yml", "07_regex.yml"}) {
    // [^\n]* keeps the match within one line, so each file needs a warning that names it.
    EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string("WARNING - [^\n]*") + file))) << file << "\n" << r.err;
  }
}

TEST_F(Hunt, ASecondRunTakesTheRulesFromTheCacheAndSaysTheSame) {
  // Readable YAML without a detection, next to a file that is not YAML at all, so the cache has
  // two kinds of failure to reproduce.
  e2e::WriteFile(rules() + "/05_bad.yml", "title: no detection\nlogsource:\n  product: windows\n  service: system\n");
  e2e::WriteFile(rules() + "/06_broken.yml", "title: [unclosed\n");
  // The cache trusts only files left alone for a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const std::string cache = dir_.File("cache");
  // env sets the variable for the child process alone, which keeps the cache inside the test's
  // folder and away from the user's own.
  auto run = [&] {
    return e2e::Run({"/usr/bin/env", "XDG_CACHE_HOME=" + cache, QUARRY_BIN, "-rules", rules(), "-level", "low",
                     security(), sysmonLog()});
  };
  // Log lines without their times.
  auto untimed = [](const std::string& err) {
    // Group 1 puts back the newline that the pattern consumes, so lines are not joined when their
    // times are removed.
    static const std::regex time(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    return std::regex_replace(err, time, "$1");
  };
  const e2e::RunResult first = run();
  ASSERT_EQ(first.status, 0) << first.err;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(cache + "/quarry")) files.push_back(entry.path());
  // One cache file holds the results for all the rule files, so its modification time tells
  // whether anything was stored again.
  ASSERT_EQ(files.size(), 1u);
  const auto written = std::filesystem::last_write_time(files[0]);
  const e2e::RunResult second = run();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
  // The warnings about the bad files must be repeated on the cached run, not just the detections.
  EXPECT_EQ(untimed(second.err), untimed(first.err));
  EXPECT_NE(first.err.find("05_bad.yml: no detection"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("06_broken.yml: not YAML"), std::string::npos) << first.err;
  EXPECT_EQ(Ids(second.out), (std::vector<std::string>{"1", "3", "2", "1"}));
  // Every file came from the cache, so it was not written again.
  EXPECT_EQ(std::filesystem::last_write_time(files[0]), written);
  // Without the cache, the same again.
  const e2e::RunResult off = e2e::Run({"/usr/bin/env", "QUARRY_RULE_CACHE=off", QUARRY_BIN, "-rules", rules(), "-level",
                                       "low", security(), sysmonLog()});
  EXPECT_EQ(off.out, first.out);
  EXPECT_EQ(untimed(off.err), untimed(first.err));
}

TEST_F(Hunt, WrongRulePathsAndOptionsStopBeforeAnyLogIsRead) {
  // A folder that exists and has contents, but no rule file at any depth, is refused like a
  // missing one.
  std::filesystem::create_directories(dir_.File("empty/deeper"));
  e2e::WriteFile(dir_.File("empty/deeper/readme.md"), "no rules here");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"-rules", dir_.File("missing")}, "missing"},
      {{"-rules", dir_.File("empty")}, "empty"},
      {{"-rules", rules(), "-format", "xml"}, "flag -rules works with -format json or csv only"},
      {{"-rules", rules(), "-level", "severe"}, "invalid value \"severe\" for flag -level"},
      {{"-rules", rules(), "-mapping", dir_.File("no-mapping.yml")}, "no-mapping.yml"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(security());
    const e2e::RunResult r = Quarry(args);
    EXPECT_EQ(r.status, 2) << c.says << r.err;
    // The log argument is valid and would give detections, so empty output shows that the run
    // ended before printing any.
    EXPECT_EQ(r.out, "") << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
