// The correlation engine on the Sigma rule format's examples: what fires,
// when windows open and close, the lines it writes, and the state it keeps.
#include <gtest/gtest.h>

#include <regex>

#include "detect/correlation/correlation_engine.h"
#include "tests/detect/correlation_support.h"

namespace detect {
namespace {

using correlation_testing::FakeEvent;
using correlation_testing::Seconds;

// A rule's place in the Harness list is its number, the one Match takes. Many tests leave the id
// empty, since a correlation may refer to a base rule by name alone.
struct BaseRule {
  std::string id;
  std::string name;
};

// Correlation documents and a hand-made list of base rules, run through
// one engine.
class Harness {
 public:
  // Builds the engine from the documents that parse, in the order given. One that does not parse
  // fails the test with its text and is skipped, so the remaining ones still run.
  Harness(const std::vector<std::string>& docs, std::vector<BaseRule> bases) : bases_(std::move(bases)) {
    // Plain pointers into the rules that rules_ owns. Moving a unique_ptr into rules_ leaves the
    // rule itself in place, so they stay valid while that vector grows.
    std::vector<const CorrelationRule*> list;
    for (const std::string& doc : docs) {
      std::unique_ptr<CorrelationRule> rule;
      errors::Error err = correlation_testing::ParseText(doc, &rule);
      if (!err.ok()) {
        ADD_FAILURE() << err.message() << "\n" << doc;
        continue;
      }
      list.push_back(rule.get());
      rules_.push_back(std::move(rule));
    }
    // A reference matches a base rule's id or its name, and the first hit in list order wins. With
    // the bases "r" and "s", the reference "s" gives 1. The number is written only when something
    // was found.
    BaseRuleResolver resolve = [this](std::string_view ref, uint32_t* rule) {
      for (size_t i = 0; i < bases_.size(); ++i) {
        if (bases_[i].id == ref || bases_[i].name == ref) {
          *rule = static_cast<uint32_t>(i);
          return true;
        }
      }
      return false;
    };
    // What the engine finds wrong with a correlation lands in warnings, so a test that expects a
    // sound set checks that it is empty first.
    engine = std::make_unique<CorrelationEngine>(list, bases_.size(), resolve, &warnings);
  }

  // Reports one base rule's match on one event. Lines are appended to out, which is not cleared
  // between calls: a test with several phases clears it itself before looking at the next firing.
  size_t Match(uint32_t rule, int64_t time, const FakeEvent& event, uint64_t record,
               std::string_view source = "Security.evtx") {
    return engine->OnMatch(rule, time, event, EventRef{source, record}, &out);
  }

  // Splits out into its lines, without the newlines. Empty output gives no lines and passes the
  // check at the end, as start and the size are both 0.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    // start moves on only after a newline was found, so it ends just past the last one. For
    // "a\nb\n" it goes 0, 2, 4, and 4 is the size; text left after the last newline would make the
    // two differ.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(out.substr(start, nl - start));
    }
    // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and so cannot
    // be used in a function that returns one.
    EXPECT_EQ(start, out.size()) << "the output ends within a line";
    return lines;
  }

  std::unique_ptr<CorrelationEngine> engine;
  std::vector<std::string> warnings;
  std::string out;

 private:
  std::vector<BaseRule> bases_;
  std::vector<std::unique_ptr<CorrelationRule>> rules_;
};

// Collects the record numbers in the order they stand in the text. Given several lines at once it
// runs them together, so tests that care which line named an event pass one line at a time.
std::vector<uint64_t> RecordIDs(const std::string& line) {
  std::vector<uint64_t> ids;
  // Static, so that the pattern is compiled once and not on every call.
  static const std::regex kID("\"EventRecordID\":([0-9]+)");
  for (std::sregex_iterator it(line.begin(), line.end(), kID), end; it != end; ++it) {
    ids.push_back(std::stoull((*it)[1].str()));
  }
  return ids;
}

// Returns the raw JSON text of the first such key: strings keep their quotes, numbers come bare,
// and a missing key gives an empty string. An object is read up to its first closing brace and a
// string up to its first quote, so this suits flat objects and strings without escaped quotes. The
// key goes into the pattern as it is, so it must hold no regex characters.
std::string Field(const std::string& line, const std::string& key) {
  const std::regex re("\"" + key + "\":(\"[^\"]*\"|[0-9]+|\\{[^}]*\\})");
  std::smatch m;
  return std::regex_search(line, m, re) ? m[1].str() : std::string();
}

// Only a lower bound, so it can fire as soon as the third failure for one user arrives, without
// waiting for the window to end.
const char* const kFailedLogons = R"(
title: Multiple failed logons
id: a8418a5a-5fc4-46b5-b23b-6c73beb19d41
name: multiple_failed_login
level: high
correlation:
    type: event_count
    rules:
        - failed_login
    group-by:
        - TargetUserName
    timespan: 10m
    condition:
        gte: 3
)";

// Pins the whole output line byte for byte: sorted keys, the group as an object, and the events
// with their source. The later tests look only at single fields.
TEST(CorrelationEngine, FailedLogonsPerUserWriteOneLine) {
  Harness run({kFailedLogons}, {{"53ba33fd-3a50-4468-a5ef-c583635cfa92", "failed_login"}});
  ASSERT_TRUE(run.warnings.empty());
  ASSERT_EQ(run.engine->size(), 1u);
  EXPECT_TRUE(run.engine->Reads(0));
  // In nanoseconds, on top of Seconds(0), which is 18:12:51. The line must show it as .6816408,
  // without the trailing zeros, while the whole second of the last event has no fraction at all.
  const int64_t fraction = 681640800;  // .6816408
  EXPECT_EQ(run.Match(0, Seconds(0) + fraction, FakeEvent{{"TargetUserName", {"alice"}}}, 10), 0u);
  EXPECT_EQ(run.Match(0, Seconds(1), FakeEvent{{"TargetUserName", {"bob"}}}, 11), 0u);
  EXPECT_EQ(run.Match(0, Seconds(2), FakeEvent{{"TargetUserName", {"alice"}}}, 12), 0u);
  // Alice's third event, records 10, 12 and 13, meets gte 3. Bob's record 11 lies in a group of
  // its own and must be neither counted nor listed.
  EXPECT_EQ(run.Match(0, Seconds(3), FakeEvent{{"TargetUserName", {"alice"}}}, 13), 1u);
  EXPECT_EQ(run.out,
            "{\"@correlation\":{\"count\":3,\"first\":\"2016-07-08T18:12:51.6816408Z\","
            "\"group\":{\"TargetUserName\":\"alice\"},\"id\":\"a8418a5a-5fc4-46b5-b23b-6c73beb19d41\","
            "\"last\":\"2016-07-08T18:12:54Z\",\"level\":\"high\",\"title\":\"Multiple failed logons\","
            "\"type\":\"event_count\"},\"@events\":[{\"@source\":\"Security.evtx\",\"EventRecordID\":10},"
            "{\"@source\":\"Security.evtx\",\"EventRecordID\":12},{\"@source\":\"Security.evtx\","
            "\"EventRecordID\":13}]}\n");
}

// A window includes both of its ends. The condition gt 1 needs two events, so the second match
// fires exactly when the first is still inside.
TEST(CorrelationEngine, SlidingWindowHoldsBothEnds) {
  const std::string doc = R"(
title: two in a minute
correlation: {type: event_count, rules: [r], group-by: [User], timespan: 1m, condition: {gt: 1}}
)";
  struct Case {
    int64_t gapNanos;
    size_t fired;
  } cases[] = {
      {60'000'000'000LL, 1},      // exactly the timespan apart: one window
      {60'000'000'001LL, 0},      // one nanosecond more: the first fell out
      {0, 1},                     // the same moment
  };
  for (const Case& c : cases) {
    // A new engine for each case, so that neither the clock nor the groups of one case carry over
    // into the next.
    Harness run({doc}, {{"", "r"}});
    const FakeEvent e{{"User", {"u"}}};
    run.Match(0, Seconds(0), e, 1);
    EXPECT_EQ(run.Match(0, Seconds(0) + c.gapNanos, e, 2), c.fired) << c.gapNanos;
  }
}

// With a span of 600 seconds, the window ending at 601 starts at 1 and has lost the event at 0, so
// only two are left.
TEST(CorrelationEngine, SlidingWindowIsNotCutByBoundaries) {
  // One early event, then three late ones: the window that ends at the
  // last holds the three, whatever happened an hour before.
  Harness run({R"(
title: three in ten minutes
correlation: {type: event_count, rules: [r], group-by: [User], timespan: 10m, condition: {gte: 3}}
)"},
          {{"", "r"}});
  const FakeEvent e{{"User", {"u"}}};
  run.Match(0, Seconds(0), e, 1);
  run.Match(0, Seconds(590), e, 2);
  run.Match(0, Seconds(601), e, 3);  // the first is out; two in the window
  EXPECT_EQ(run.out, "");
  // A window fixed at the first event ([0s, 600s]) would hold two here and
  // its successor ([601s, 1201s]) two as well; the sliding one holds three.
  EXPECT_EQ(run.Match(0, Seconds(1000), e, 4), 1u);
  // The window ending at 1000 starts at 400 and holds the events at 590, 601 and 1000, which are
  // records 2, 3 and 4.
  EXPECT_EQ(RecordIDs(run.out), (std::vector<uint64_t>{2, 3, 4}));
}

// An event that took part in a firing is used up: it does not count towards the group's next one.
// Otherwise the third event here, well within the hour, would fire again together with the second.
TEST(CorrelationEngine, AFiringStartsTheGroupAfresh) {
  Harness run({R"(
title: pairs
correlation: {type: event_count, rules: [r], group-by: [User], timespan: 1h, condition: {gte: 2}}
)"},
          {{"", "r"}});
  const FakeEvent e{{"User", {"u"}}};
  std::vector<size_t> fired;
  for (int i = 0; i < 5; ++i) fired.push_back(run.Match(0, Seconds(i), e, static_cast<uint64_t>(i + 1)));
  EXPECT_EQ(fired, (std::vector<size_t>{0, 1, 0, 1, 0}));
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(RecordIDs(lines[0]), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(RecordIDs(lines[1]), (std::vector<uint64_t>{3, 4}));
  // The fifth event is waiting for a partner, so its group is still open.
  EXPECT_EQ(run.engine->OpenGroups(), 1u);
}

TEST(CorrelationEngine, PasswordSprayingCountsDistinctUsersPerSource) {
  Harness run({R"(
title: Password spraying
id: 0e95725d-7320-415d-80f7-004da920fc12
correlation:
    type: value_count
    rules:
        - failed_login
    group-by:
        - IpAddress
    timespan: 1h
    condition:
        field: TargetUserName
        gte: 3
)"},
          {{"", "failed_login"}});
  // Makes a failed logon with the two fields the rule reads: the address to group by and the user
  // to count.
  auto logon = [](const char* ip, const char* user) {
    return FakeEvent{{"IpAddress", {ip}}, {"TargetUserName", {user}}};
  };
  run.Match(0, Seconds(0), logon("10.0.0.5", "a"), 1);
  run.Match(0, Seconds(1), logon("10.0.0.5", "a"), 2);
  run.Match(0, Seconds(2), logon("10.0.0.5", "b"), 3);
  run.Match(0, Seconds(3), logon("10.0.0.9", "c"), 4);
  // User a is already counted, so this adds nothing to the count, but it replaces record 2 as that
  // user's latest event.
  run.Match(0, Seconds(4), logon("10.0.0.5", "a"), 5);
  run.Match(0, Seconds(5), FakeEvent{{"IpAddress", {"10.0.0.5"}}}, 6);  // no user: not counted
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.Match(0, Seconds(6), logon("10.0.0.5", "c"), 7), 1u);
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Field(lines[0], "count"), "3");
  EXPECT_EQ(Field(lines[0], "group"), "{\"IpAddress\":\"10.0.0.5\"}");
  EXPECT_EQ(Field(lines[0], "type"), "\"value_count\"");
  // Each user's latest event, in time order.
  EXPECT_EQ(RecordIDs(lines[0]), (std::vector<uint64_t>{3, 5, 7}));
  // Seconds(2), the time of record 3. The span covers the events listed, so user a's first logon
  // at Seconds(0), replaced since, does not set its start.
  EXPECT_EQ(Field(lines[0], "first"), "\"2016-07-08T18:12:53Z\"");
}

// Without a condition, a temporal correlation needs all its rules to match within the span, in
// whatever order. Here c comes first, then a, then b.
TEST(CorrelationEngine, TemporalReconInAnyOrder) {
  Harness run({R"(
title: Recon commands
correlation:
    type: temporal
    rules:
        - recon_cmd_a
        - recon_cmd_b
        - recon_cmd_c
    group-by:
        - ComputerName
        - User
    timespan: 5m
)"},
          {{"", "recon_cmd_a"}, {"", "recon_cmd_b"}, {"", "recon_cmd_c"}});
  const FakeEvent alice{{"ComputerName", {"pc1"}}, {"User", {"alice"}}};
  const FakeEvent bob{{"ComputerName", {"pc1"}}, {"User", {"bob"}}};
  run.Match(2, Seconds(0), alice, 1);
  // Same computer but another user: both group-by fields must agree for events to share a group.
  run.Match(1, Seconds(30), bob, 2);  // another user's b does not count
  run.Match(0, Seconds(60), alice, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.Match(1, Seconds(120), alice, 4), 1u);
  EXPECT_EQ(Field(run.out, "count"), "3");
  EXPECT_EQ(Field(run.out, "group"), "{\"ComputerName\":\"pc1\",\"User\":\"alice\"}");
  EXPECT_EQ(RecordIDs(run.out), (std::vector<uint64_t>{1, 3, 4}));

  // Spread over more than the timespan: a falls out before c comes, and
  // the next a completes the set with the b and c still in the window.
  run.out.clear();
  // Bob's earlier b at 30 seconds is far outside the five minutes by now, so this part starts from
  // nothing.
  run.Match(0, Seconds(1000), bob, 10);
  run.Match(1, Seconds(1180), bob, 11);
  // The window ending at 1360 starts at 1060, so the a at 1000 is gone and only b and c are in it.
  // The one ending at 1400 starts at 1100 and still holds both when the next a arrives.
  EXPECT_EQ(run.Match(2, Seconds(1360), bob, 12), 0u);
  EXPECT_EQ(run.Match(0, Seconds(1400), bob, 13), 1u);
  EXPECT_EQ(RecordIDs(run.out), (std::vector<uint64_t>{11, 12, 13}));
}

// Matches arrive as b, a, c, b, c. The first b has no a before it and the first c has no b after
// an a, so only records 2, 4 and 5 form the sequence.
TEST(CorrelationEngine, TemporalOrderedNeedsTheOrder) {
  Harness run({R"(
title: a then b then c
correlation: {type: temporal_ordered, rules: [a, b, c], group-by: [User], timespan: 1h}
)"},
          {{"", "a"}, {"", "b"}, {"", "c"}});
  const FakeEvent u{{"User", {"u"}}};
  run.Match(1, Seconds(0), u, 1);  // b before any a
  run.Match(0, Seconds(1), u, 2);
  run.Match(2, Seconds(2), u, 3);  // c before b
  EXPECT_EQ(run.out, "");
  run.Match(1, Seconds(3), u, 4);
  EXPECT_EQ(run.Match(2, Seconds(4), u, 5), 1u);
  EXPECT_EQ(Field(run.out, "count"), "3");
  EXPECT_EQ(RecordIDs(run.out), (std::vector<uint64_t>{2, 4, 5}));
  // One event matching a and b is not a followed by b.
  run.out.clear();
  const FakeEvent w{{"User", {"w"}}};
  run.Match(0, Seconds(10), w, 20);
  // Record 20 again, at the same moment, now as a match of b. One event cannot fill two steps, so
  // the c at 11 seconds completes nothing, and the run has to wait for the separate b in record
  // 22.
  run.Match(1, Seconds(10), w, 20);
  EXPECT_EQ(run.Match(2, Seconds(11), w, 21), 0u);
  run.Match(1, Seconds(12), w, 22);
  EXPECT_EQ(run.Match(2, Seconds(13), w, 23), 1u);
  EXPECT_EQ(RecordIDs(run.out), (std::vector<uint64_t>{20, 22, 23}));
  // The run must fit in the timespan from its first event.
  run.out.clear();
  run.Match(0, Seconds(100), u, 6);
  run.Match(1, Seconds(200), u, 7);
  // The c comes 3601 seconds after the a, one more than the hour allows, although it is within an
  // hour of the b.
  EXPECT_EQ(run.Match(2, Seconds(100 + 3601), u, 8), 0u);
}

// Names the inner correlation by its name, just as it would a base rule. The text ends with a
// top-level key and a newline, so a test can append another top-level key to it.
const char* const kChainOuter = R"(
title: Correlation - Multiple Failed Logins Followed by Successful Login
id: b180ead8-d58f-40b2-ae54-c8940995b9b6
status: experimental
correlation:
    type: temporal_ordered
    rules:
        - multiple_failed_login
        - successful_login
    group-by:
        - User
    timespan: 10m
level: high
)";
// Has neither a level nor generate: the first leaves the level to the engine's default, and the
// second keeps its firings silent while another correlation names it.
const char* const kChainInner = R"(
title: Multiple failed logons
id: a8418a5a-5fc4-46b5-b23b-6c73beb19d41
name: multiple_failed_login
correlation:
    type: event_count
    rules:
        - failed_login
    group-by:
        - User
    timespan: 10m
    condition:
        gte: 10
)";

// The outer document is given before the inner one it refers to, so references must be resolved
// whatever the order of loading.
TEST(CorrelationEngine, FailedLoginsFollowedBySuccessChained) {
  Harness run({kChainOuter, kChainInner},
          {{"53ba33fd-3a50-4468-a5ef-c583635cfa92", "failed_login"},
           {"4d0a2c83-c62c-4ed4-b475-c7e23a9269b8", "successful_login"}});
  ASSERT_TRUE(run.warnings.empty()) << run.warnings[0];
  ASSERT_EQ(run.engine->size(), 2u);
  // Without generate, neither base rule prints its own matches.
  EXPECT_FALSE(run.engine->PrintsOwnMatches(0));
  EXPECT_FALSE(run.engine->PrintsOwnMatches(1));
  std::vector<Firing> firings;
  // Set before the first match, as firings are recorded while they happen. The vector belongs to
  // the test and is filled through the pointer, so it has to outlive the matches.
  run.engine->RecordFirings(&firings);

  const FakeEvent u{{"User", {"admin"}}};
  // Falls inside the ten minutes but before the inner correlation fires, so it cannot serve as the
  // second step.
  run.Match(1, Seconds(0), u, 100);  // a success before the failures
  // Ten failures, from 10 to 19 seconds. The last one meets gte 10 and makes the inner correlation
  // fire, which the outer one takes as its first step.
  for (int i = 0; i < 10; ++i) run.Match(0, Seconds(10 + i), u, static_cast<uint64_t>(i + 1));
  EXPECT_EQ(run.out, "");  // the inner correlation fired, but prints nothing
  EXPECT_EQ(run.Match(1, Seconds(60), u, 200), 1u);
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Field(lines[0], "type"), "\"temporal_ordered\"");
  EXPECT_EQ(Field(lines[0], "id"), "\"b180ead8-d58f-40b2-ae54-c8940995b9b6\"");
  // Counts the steps of the sequence, the inner firing and the success, not the eleven events
  // behind them.
  EXPECT_EQ(Field(lines[0], "count"), "2");
  EXPECT_EQ(Field(lines[0], "group"), "{\"User\":\"admin\"}");
  // Seconds(10), the first failure: a firing brings its whole span along, not just the moment it
  // fired at 19 seconds.
  EXPECT_EQ(Field(lines[0], "first"), "\"2016-07-08T18:13:01Z\"");
  EXPECT_EQ(Field(lines[0], "last"), "\"2016-07-08T18:13:51Z\"");
  // The inner firing is replaced by the events it was made of, followed by the success. Record
  // 100, the early success, is not among them.
  EXPECT_EQ(RecordIDs(lines[0]), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200}));
  // Only the firing that wrote a line is recorded, with what the line says.
  ASSERT_EQ(firings.size(), 1u);
  EXPECT_EQ(firings[0].correlation->Info().id, "b180ead8-d58f-40b2-ae54-c8940995b9b6");
  EXPECT_EQ(firings[0].count, 2);
  EXPECT_EQ(firings[0].first, Seconds(10));
  EXPECT_EQ(firings[0].last, Seconds(60));
  using GroupFields = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(firings[0].group, (GroupFields{{"User", {"admin"}}}));

  // Another user with fewer failures gets nothing.
  const FakeEvent v{{"User", {"guest"}}};
  // Nine failures, one short of the inner condition, so the success that follows has no first step
  // to complete.
  for (int i = 0; i < 9; ++i) run.Match(0, Seconds(100 + i), v, static_cast<uint64_t>(300 + i));
  EXPECT_EQ(run.Match(1, Seconds(120), v, 400), 0u);
}

TEST(CorrelationEngine, GenerateKeepsTheNamedRulesPrinting) {
  std::string outer = kChainOuter;
  // The option sits on the outer correlation, so it lets the rules that one names print: the inner
  // correlation and successful_login. It does not reach down to failed_login, which only the inner
  // one names.
  outer += "generate: true\n";
  Harness run({outer, kChainInner}, {{"", "failed_login"}, {"", "successful_login"}, {"", "unrelated"}});
  EXPECT_FALSE(run.engine->PrintsOwnMatches(0));  // named by the inner one, which has no generate
  EXPECT_TRUE(run.engine->PrintsOwnMatches(1));
  EXPECT_TRUE(run.engine->PrintsOwnMatches(2));
  // No correlation names this rule, so the engine has no use for its matches and leaves their
  // printing alone.
  EXPECT_FALSE(run.engine->Reads(2));
  const FakeEvent u{{"User", {"admin"}}};
  for (int i = 0; i < 10; ++i) run.Match(0, Seconds(i), u, static_cast<uint64_t>(i + 1));
  // The inner correlation now prints its own firing.
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Field(lines[0], "title"), "\"Multiple failed logons\"");
  EXPECT_EQ(Field(lines[0], "count"), "10");
  // The level used when the document gives none.
  EXPECT_EQ(Field(lines[0], "level"), "\"medium\"");
  // Printing its own line does not stop the inner firing from feeding the outer correlation.
  EXPECT_EQ(run.Match(1, Seconds(30), u, 50), 1u);
}

// A count below an upper bound may still rise, so such a rule can be judged only when its window
// ends. The window is fixed: it opens at the group's first event and lasts one timespan.
TEST(CorrelationEngine, UpperBoundsAreJudgedWhenTheWindowCloses) {
  Harness run({R"(
title: fewer than three
correlation: {type: event_count, rules: [r], group-by: [User], timespan: 1m, condition: {lt: 3}}
)"},
          {{"", "r"}});
  auto user = [](const char* name) { return FakeEvent{{"User", {name}}}; };
  run.Match(0, Seconds(0), user("x"), 1);   // opens x's window [0s, 60s]
  run.Match(0, Seconds(60), user("x"), 2);  // at its very end: still in it
  EXPECT_EQ(run.out, "");
  // Time moves on for all groups at once: a match for y closes the window of x and fires for it.
  // The event itself only opens y's window, from 61 to 121 seconds.
  EXPECT_EQ(run.Match(0, Seconds(61), user("y"), 3), 1u);  // past x's end: x closes with 2
  EXPECT_EQ(Field(run.out, "count"), "2");
  EXPECT_EQ(Field(run.out, "group"), "{\"User\":\"x\"}");
  EXPECT_EQ(RecordIDs(run.out), (std::vector<uint64_t>{1, 2}));
  run.out.clear();
  run.Match(0, Seconds(62), user("y"), 4);
  run.Match(0, Seconds(63), user("y"), 5);  // y holds three: no firing when it closes
  run.Match(0, Seconds(64), user("z"), 6);
  // Moves the clock without a match. At 122 y's window is over with three events, which fails lt
  // 3, while the one z opened at 64 runs until 124 and stays.
  EXPECT_EQ(run.engine->AdvanceTo(Seconds(122), &run.out), 0u);  // y's window [61, 121] closes
  EXPECT_EQ(run.engine->OpenGroups(), 1u);
  // The end of input closes the windows still open and judges them as they stand: z holds one
  // event, which is below three.
  EXPECT_EQ(run.engine->Finish(&run.out), 1u);  // z, cut short by the end of input
  EXPECT_EQ(Field(run.out, "group"), "{\"User\":\"z\"}");
  EXPECT_EQ(run.engine->OpenGroups(), 0u);
}

// The engine must be told of matches of rules it does not read as well, since their times close
// windows. At 60 seconds the window is still open, its end included; at 61 it closes with one
// event and fires.
TEST(CorrelationEngine, AnotherRulesMatchClosesWindowsToo) {
  Harness run({R"(
title: just one
correlation: {type: event_count, rules: [r], timespan: 1m, condition: {eq: 1}}
)"},
              {{"", "r"}, {"", "other"}});
  ASSERT_FALSE(run.engine->Reads(1));
  run.Match(0, Seconds(0), FakeEvent{}, 1);
  EXPECT_EQ(run.Match(1, Seconds(60), FakeEvent{}, 2), 0u);
  EXPECT_EQ(run.Match(1, Seconds(61), FakeEvent{}, 3), 1u);
  EXPECT_EQ(RecordIDs(run.out), std::vector<uint64_t>{1});
}

// The inner rule uses eq, so it fires when its window closes and not on a match. The outer one
// must receive these late firings too, including one that comes from Finish.
TEST(CorrelationEngine, ClosedWindowsFeedTheCorrelationsNamingThem) {
  Harness run({R"(
title: two pairs
correlation: {type: event_count, rules: [pair], group-by: [User], timespan: 10m, condition: {gte: 2}}
)",
               R"(
title: exactly a pair
name: pair
correlation: {type: event_count, rules: [r], group-by: [User], timespan: 1m, condition: {eq: 2}}
)"},
              {{"", "r"}});
  const FakeEvent u{{"User", {"u"}}};
  run.Match(0, Seconds(0), u, 1);
  run.Match(0, Seconds(1), u, 2);
  run.Match(0, Seconds(100), u, 3);  // closes the first pair's window
  run.Match(0, Seconds(101), u, 4);
  EXPECT_EQ(run.out, "");
  // Finish closes the second pair's window, and that firing completes the outer correlation. The
  // result is 1 although two correlations fired, as the inner one writes no line.
  EXPECT_EQ(run.engine->Finish(&run.out), 1u);  // the second pair, then the outer one
  EXPECT_EQ(Field(run.out, "title"), "\"two pairs\"");
  EXPECT_EQ(Field(run.out, "first"), "\"2016-07-08T18:12:51Z\"");
  EXPECT_EQ(RecordIDs(run.out), (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(run.engine->OpenGroups(), 0u);
}

// Counts distinct rules, not events. User x has a twice and c once, which makes two; user y
// reaches all three and so fails eq 2 when the window closes.
TEST(CorrelationEngine, TemporalWithAnUpperBound) {
  // Two of the three rules, but not all three, in a fixed window.
  Harness run({R"(
title: two of three
correlation: {type: temporal, rules: [a, b, c], group-by: [User], timespan: 1m, condition: {eq: 2}}
)"},
              {{"", "a"}, {"", "b"}, {"", "c"}});
  auto user = [](const char* name) { return FakeEvent{{"User", {name}}}; };
  run.Match(0, Seconds(0), user("x"), 1);
  run.Match(0, Seconds(1), user("x"), 2);
  run.Match(2, Seconds(2), user("x"), 3);
  run.Match(0, Seconds(3), user("y"), 4);
  run.Match(1, Seconds(4), user("y"), 5);
  run.Match(2, Seconds(5), user("y"), 6);
  EXPECT_EQ(run.engine->Finish(&run.out), 1u);
  EXPECT_EQ(Field(run.out, "group"), "{\"User\":\"x\"}");
  EXPECT_EQ(Field(run.out, "count"), "2");
  EXPECT_EQ(RecordIDs(run.out), (std::vector<uint64_t>{2, 3}));  // each rule's latest
}

// Address n sees n different users. The groups start 100 seconds apart with windows of 60, so each
// closes before the next opens and the lines come in order. Counts of 1 and 4 fall outside the
// range from 2 to 3.
TEST(CorrelationEngine, RangeOnAValueCount) {
  Harness run({R"(
title: two or three users
correlation:
  type: value_count
  rules: [r]
  group-by: [Ip]
  timespan: 1m
  condition: {field: User, gte: 2, lte: 3}
)"},
          {{"", "r"}});
  const char* users[] = {"a", "b", "c", "d"};
  for (int n = 1; n <= 4; ++n) {
    const std::string ip = "10.0.0." + std::to_string(n);
    for (int i = 0; i < n; ++i) {
      run.Match(0, Seconds(n * 100 + i), FakeEvent{{"Ip", {ip}}, {"User", {users[i]}}}, 1);
    }
  }
  run.engine->Finish(&run.out);
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Field(lines[0], "group"), "{\"Ip\":\"10.0.0.2\"}");
  EXPECT_EQ(Field(lines[1], "group"), "{\"Ip\":\"10.0.0.3\"}");
}

// The aliases say which field of which rule stands for a group key. For the first event
// internal_ip is read from destination.ip, for the second from source.ip, and the line shows the
// alias names.
TEST(CorrelationEngine, AliasesGroupAcrossFieldNames) {
  Harness run({R"(
title: error then connection
correlation:
    type: temporal
    rules:
        - internal_error
        - new_network_connection
    group-by:
        - internal_ip
        - remote_ip
    timespan: 10s
    aliases:
        internal_ip:
            internal_error: destination.ip
            new_network_connection: source.ip
        remote_ip:
            internal_error: source.ip
            new_network_connection: destination.ip
)"},
          {{"", "internal_error"}, {"", "new_network_connection"}});
  ASSERT_TRUE(run.warnings.empty()) << run.warnings[0];
  run.Match(0, Seconds(0), FakeEvent{{"destination.ip", {"10.1.1.1"}}, {"source.ip", {"8.8.8.8"}}}, 1);
  // The same addresses the other way round is another pair.
  EXPECT_EQ(run.Match(1, Seconds(1), FakeEvent{{"source.ip", {"8.8.8.8"}}, {"destination.ip", {"10.1.1.1"}}}, 2),
            0u);
  EXPECT_EQ(run.Match(1, Seconds(2), FakeEvent{{"source.ip", {"10.1.1.1"}}, {"destination.ip", {"8.8.8.8"}}}, 3),
            1u);
  EXPECT_EQ(Field(run.out, "group"), "{\"internal_ip\":\"10.1.1.1\",\"remote_ip\":\"8.8.8.8\"}");
  EXPECT_EQ(RecordIDs(run.out), (std::vector<uint64_t>{1, 3}));
}

TEST(CorrelationEngine, EventsWithoutTheGroupFieldsAreNotCounted) {
  Harness run({R"(
title: two
correlation: {type: event_count, rules: [r], group-by: [User], timespan: 1m, condition: {gte: 2}}
)"},
          {{"", "r"}});
  run.Match(0, Seconds(0), FakeEvent{{"Other", {"x"}}}, 1);
  // A field that is present without a value is treated like a missing one: neither may open a
  // group, or unrelated events would be counted together.
  run.Match(0, Seconds(1), FakeEvent{{"User", {}}}, 2);  // null
  run.Match(0, Seconds(2), FakeEvent{{"Other", {"x"}}}, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.engine->OpenGroups(), 0u);
  // A field of several values is one group value, printed as a list.
  run.Match(0, Seconds(3), FakeEvent{{"User", {"a", "b"}}}, 4);
  // Shares one value with the list but is a different group, so it does not bring the count to
  // two.
  run.Match(0, Seconds(4), FakeEvent{{"User", {"a"}}}, 5);
  EXPECT_EQ(run.Match(0, Seconds(5), FakeEvent{{"User", {"a", "b"}}}, 6), 1u);
  EXPECT_EQ(Field(run.out, "group"), "{\"User\":[\"a\",\"b\"]}");
}

// The limit applies to the events listed, not to the count or the times: count is 150 and first is
// still the time of record 1, at Seconds(1), while the list starts at 150 - 100 + 1 = 51.
TEST(CorrelationEngine, ALineNamesAtMostTheLatestHundredEvents) {
  Harness run({R"(
title: many
correlation: {type: event_count, rules: [r], timespan: 1h, condition: {gte: 150}}
)"},
          {{"", "r"}});
  const FakeEvent e{{"User", {"u"}}};
  // Even records come from a source with quotes in its name, so record 150, the last one listed,
  // shows that names are escaped in the JSON.
  for (int i = 1; i <= 150; ++i) run.Match(0, Seconds(i), e, static_cast<uint64_t>(i), i % 2 ? "A.evtx" : "B \"x\".evtx");
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Field(lines[0], "count"), "150");
  EXPECT_EQ(Field(lines[0], "group"), "{}");  // no group-by: one group
  EXPECT_EQ(Field(lines[0], "first"), "\"2016-07-08T18:12:52Z\"");
  const std::vector<uint64_t> ids = RecordIDs(lines[0]);
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), 51u);
  EXPECT_EQ(ids.back(), 150u);
  EXPECT_NE(lines[0].find("{\"@source\":\"B \\\"x\\\".evtx\",\"EventRecordID\":150}"), std::string::npos);
}

TEST(CorrelationEngine, StateStaysWithinTheTimespan) {
  // A rule that never fires over a long log, each event of a new group:
  // groups older than the span are dropped, sliding or fixed.
  for (const char* condition : {"{gte: 1000000}", "{lt: 0}"}) {
    Harness run({std::string("title: never\ncorrelation: {type: event_count, rules: [r], group-by: [User], "
                         "timespan: 10m, condition: ") +
             condition + "}"},
            {{"", "r"}});
    size_t most = 0;
    std::string user;
    for (int i = 0; i < 200000; ++i) {
      // A user comes back after 50000 events, or 5000 seconds, long after the ten-minute span, so
      // each match finds its group gone and opens a new one.
      user = "user" + std::to_string(i % 50000);
      run.Match(0, correlation_testing::kStart + int64_t{i} * 100'000'000LL, FakeEvent{{"User", {user}}},
                static_cast<uint64_t>(i));
      most = std::max(most, run.engine->OpenGroups());
    }
    // At ten events a second, 600 seconds with both ends included hold 6001 groups, and the bound
    // leaves room for one more. The lower limit makes sure that groups are not dropped long before
    // their time.
    EXPECT_LE(most, 6002u) << condition;  // 10 minutes of events at ten a second
    EXPECT_GT(most, 5000u) << condition;
    EXPECT_EQ(run.out, "");
  }
}

// A correlation that cannot be resolved is left out with a warning and does not stop the sound
// ones. The warnings come in document order, and both members of a loop get one.
TEST(CorrelationEngine, BadReferencesLeaveOutTheirCorrelation) {
  Harness run({R"(
title: fine
correlation: {type: event_count, rules: [r], timespan: 1m, condition: {gte: 2}}
)",
           R"(
title: unknown
correlation: {type: event_count, rules: [nowhere], timespan: 1m, condition: {gte: 2}}
)",
           R"(
title: self
name: self
correlation: {type: event_count, rules: [self], timespan: 1m, condition: {gte: 2}}
)",
           R"(
title: loop one
name: one
correlation: {type: temporal, rules: [two, r], timespan: 1m}
)",
           R"(
title: loop two
name: two
correlation: {type: temporal, rules: [one, r], timespan: 1m}
)",
           R"(
title: on unknown
correlation: {type: temporal, rules: [r, unknown_name], timespan: 1m}
)",
           R"(
title: bad alias
correlation:
  type: temporal
  rules: [r, s]
  group-by: [ip]
  timespan: 1m
  aliases: {ip: {t: x}}
)"},
          {{"", "r"}, {"", "s"}});
  EXPECT_EQ(run.engine->size(), 1u);
  EXPECT_EQ(run.warnings,
            (std::vector<std::string>{
                "rules/test.yml: correlation \"unknown\" refers to \"nowhere\", which is no rule loaded",
                "rules/test.yml: correlation \"self\" refers to itself",
                "rules/test.yml: correlation \"loop one\" is in a loop of correlations, or refers to one",
                "rules/test.yml: correlation \"loop two\" is in a loop of correlations, or refers to one",
                "rules/test.yml: correlation \"on unknown\" refers to \"unknown_name\", which is no rule loaded",
                "rules/test.yml: correlation \"bad alias\" has the alias \"ip\" for \"t\", which is not among its "
                "rules",
            }));
  // Only the correlation with the bad alias named s. As that one was left out, s counts as
  // unnamed: it is not read and keeps printing its own matches.
  EXPECT_FALSE(run.engine->Reads(1));
  EXPECT_TRUE(run.engine->PrintsOwnMatches(1));
  run.Match(0, Seconds(0), FakeEvent{}, 1);
  EXPECT_EQ(run.Match(0, Seconds(1), FakeEvent{}, 2), 1u);
}

// The clock never runs backwards within a stream. An event from 0 seconds that arrives after one
// from 100 is counted at 100, so it pairs up instead of being lost, and first equals last.
TEST(CorrelationEngine, LateMatchesCountAtTheLatestTime) {
  Harness run({R"(
title: two
correlation: {type: event_count, rules: [r], timespan: 1m, condition: {gte: 2}}
)"},
          {{"", "r"}});
  run.Match(0, Seconds(100), FakeEvent{}, 1);
  EXPECT_EQ(run.Match(0, Seconds(0), FakeEvent{}, 2), 1u);  // taken at 100s
  EXPECT_EQ(Field(run.out, "first"), Field(run.out, "last"));
  // After Finish the engine starts over on another stream.
  run.engine->Finish(&run.out);
  run.out.clear();
  run.Match(0, Seconds(0), FakeEvent{}, 3);
  EXPECT_EQ(run.Match(0, Seconds(30), FakeEvent{}, 4), 1u);
  // Seconds(0), so Finish has set the clock back. Had it stayed at 100 seconds, both events would
  // have been counted there and first would read 18:14:31.
  EXPECT_EQ(Field(run.out, "first"), "\"2016-07-08T18:12:51Z\"");
}

}  // namespace
}  // namespace detect
