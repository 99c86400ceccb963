// Reading correlation documents: the Sigma rule format's own examples, and
// the errors a broken one gets.
#include <gtest/gtest.h>

#include "detect/correlation/count_condition.h"
#include "detect/correlation/timespan.h"
#include "tests/detect/correlation_support.h"

namespace detect {
namespace {

using correlation_testing::ParseText;

// Covers both places a document is read from: the top-level keys, which mostly land in RuleInfo,
// and the correlation section, which lands in CorrelationDefinition. The status is the exception,
// as it is checked on the definition.
TEST(CorrelationParse, EventCountWithMetadata) {
  std::unique_ptr<CorrelationRule> rule;
  errors::Error err = ParseText(R"(
title: Many failed logins
id: 0e95725d-7320-415d-80f7-004da920fc11
name: many_failed_logins
status: experimental
level: high
tags:
  - attack.credential-access
  - attack.t1110
correlation:
    type: event_count
    rules:
        - 5638f7c0-ac70-491d-8465-2a65075e0d86
    group-by:
        - ComputerName
    timespan: 1h
    condition:
        gte: 100
)",
                                &rule);
  // An ASSERT, not an EXPECT, because the lines below dereference rule, which stays null if
  // nothing was parsed.
  ASSERT_TRUE(err.ok()) << err.message();
  const RuleInfo& info = rule->Info();
  EXPECT_EQ(info.title, "Many failed logins");
  EXPECT_EQ(info.id, "0e95725d-7320-415d-80f7-004da920fc11");
  EXPECT_EQ(info.name, "many_failed_logins");
  EXPECT_EQ(info.level, Level::High);
  EXPECT_EQ(info.tags, (std::vector<std::string>{"attack.credential-access", "attack.t1110"}));
  EXPECT_EQ(info.path, "rules/test.yml");
  const CorrelationDefinition& def = rule->Definition();
  EXPECT_EQ(def.type, CorrelationType::EventCount);
  EXPECT_EQ(def.rules, std::vector<std::string>{"5638f7c0-ac70-491d-8465-2a65075e0d86"});
  EXPECT_EQ(def.groupBy, std::vector<std::string>{"ComputerName"});
  EXPECT_EQ(def.timespanText, "1h");
  // The span is kept both as written and in nanoseconds: 1h is 3600 seconds times 1,000,000,000.
  EXPECT_EQ(def.timespanNanos, 3600LL * 1'000'000'000LL);
  // Has to stop the test on a wrong size, since bounds[0] is read next.
  ASSERT_EQ(def.condition.bounds.size(), 1u);
  EXPECT_EQ(def.condition.bounds[0].op, CountBound::Op::Gte);
  EXPECT_EQ(def.condition.bounds[0].value, 100);
  EXPECT_EQ(def.status, "experimental");
  // The document has no generate key, so this pins the default to false.
  EXPECT_FALSE(def.generate);
}

// Two bounds in one condition must both hold, and the condition's field key goes to valueFields
// instead of becoming a bound.
TEST(CorrelationParse, ValueCountAndRange) {
  std::unique_ptr<CorrelationRule> rule;
  errors::Error err = ParseText(R"(
title: Failed login
correlation:
    type: value_count
    rules:
        - 5638f7c0-ac70-491d-8465-2a65075e0d86
    group-by:
        - ComputerName
        - WorkstationName
    timespan: 1d
    condition:
        field: User
        gt: 100
        lte: 200
generate: true
)",
                                &rule);
  ASSERT_TRUE(err.ok()) << err.message();
  const CorrelationDefinition& def = rule->Definition();
  EXPECT_EQ(def.type, CorrelationType::ValueCount);
  // A single name given as plain text still ends up as a list of one.
  EXPECT_EQ(def.valueFields, std::vector<std::string>{"User"});
  EXPECT_EQ(def.timespanNanos, 86400LL * 1'000'000'000LL);
  EXPECT_EQ(rule->Info().level, Level::Medium);  // none given
  EXPECT_TRUE(def.generate);
  // "101 to 200".
  EXPECT_FALSE(def.condition.Holds(100));
  // The edges show which bounds are inclusive: gt 100 rejects 100 and accepts 101, lte 200 accepts
  // 200 and rejects 201.
  EXPECT_TRUE(def.condition.Holds(101));
  EXPECT_TRUE(def.condition.Holds(200));
  EXPECT_FALSE(def.condition.Holds(201));
  // The lte bound caps the count, so a growing count can stop matching: 200 holds, 201 does not.
  EXPECT_FALSE(def.condition.OnlyLowerBounds());
}

// The group-by names here are aliases, each mapping a rule to the field that carries the value in
// that rule's events. internal_ip is destination.ip for internal_error but source.ip for
// new_network_connection.
TEST(CorrelationParse, TemporalWithAliasesAsksForEveryRule) {
  std::unique_ptr<CorrelationRule> rule;
  errors::Error err = ParseText(R"(
title: internal error then connection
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
)",
                                &rule);
  ASSERT_TRUE(err.ok()) << err.message();
  const CorrelationDefinition& def = rule->Definition();
  EXPECT_EQ(def.type, CorrelationType::Temporal);
  ASSERT_EQ(def.aliases.size(), 2u);
  EXPECT_EQ(def.aliases[0].name, "internal_ip");
  // Pairs of rule name and field name, compared in the order the document lists them.
  EXPECT_EQ(def.aliases[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"internal_error", "destination.ip"},
                                                              {"new_network_connection", "source.ip"}}));
  EXPECT_TRUE(def.condition.OnlyLowerBounds());
  // No condition is written, yet the parsed one has a lower bound of 2, matching the two rules
  // listed.
  EXPECT_EQ(def.condition.LeastCount(), 2);
}

// Runs each operator through the parser and then probes counts on both sides of its limit.
TEST(CorrelationParse, Conditions) {
  struct Case {
    const char* condition;
    std::vector<int64_t> holds, fails;
    // True for the gt and gte rows alone. The others, eq and neq included, can fail again as the
    // count rises: neq 3 holds at 2 but not at 3.
    bool onlyLower;
  } cases[] = {
      {"{gt: 3}", {4, 100}, {3, 1}, true},
      {"{gte: 3}", {3, 4}, {2}, true},
      {"{lt: 3}", {1, 2}, {3}, false},
      {"{lte: 3}", {3}, {4}, false},
      {"{eq: 3}", {3}, {2, 4}, false},
      {"{neq: 3}", {2, 4}, {3}, false},
      {"{gte: 2, lt: 4}", {2, 3}, {1, 4}, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CorrelationRule> rule;
    // The condition is spliced into a flow-style map, so the brace added after it closes the
    // correlation map.
    errors::Error err = ParseText(std::string("title: t\ncorrelation: {type: event_count, rules: [a], "
                                              "timespan: 1m, condition: ") +
                                      c.condition + "}",
                                  &rule);
    ASSERT_TRUE(err.ok()) << c.condition << ": " << err.message();
    const CountCondition& cond = rule->Definition().condition;
    for (int64_t n : c.holds) EXPECT_TRUE(cond.Holds(n)) << c.condition << " " << n;
    for (int64_t n : c.fails) EXPECT_FALSE(cond.Holds(n)) << c.condition << " " << n;
    EXPECT_EQ(cond.OnlyLowerBounds(), c.onlyLower) << c.condition;
  }
}

TEST(CorrelationParse, Timespans) {
  struct Case {
    const char* text;
    // Zero can mark an error because a zero span such as "0m" is itself rejected, so no valid row
    // needs it. The last row has a number that fits in 64 bits, but not once it is turned into
    // nanoseconds.
    int64_t nanos;  // 0: an error
  } cases[] = {
      {"30s", 30'000'000'000LL}, {"90m", 5400'000'000'000LL}, {"1h", 3600'000'000'000LL},
      {"2d", 172800'000'000'000LL}, {"5", 0}, {"m", 0}, {"0m", 0}, {"5M", 0}, {"1w", 0},
      {"1.5h", 0}, {"-1m", 0}, {" 1m", 0}, {"99999999999999999d", 0},
  };
  for (const Case& c : cases) {
    int64_t nanos = 0;
    // Called directly rather than through a document, as YAML would trim the leading space of "
    // 1m" before the parser saw it.
    errors::Error err = ParseTimespan(c.text, &nanos);
    if (c.nanos == 0) {
      EXPECT_FALSE(err.ok()) << c.text;
      // The message must repeat the input in quotes. Searching with the quotes keeps "m" from
      // matching any stray letter m.
      EXPECT_NE(err.message().find(std::string("\"") + c.text + "\""), std::string::npos) << err.message();
    } else {
      ASSERT_TRUE(err.ok()) << c.text << ": " << err.message();
      EXPECT_EQ(nanos, c.nanos) << c.text;
    }
  }
}

TEST(CorrelationParse, Errors) {
  // Complete except for the condition. It ends in a newline, so a case can append lines: two
  // spaces of indent add to the correlation map, while an unindented key such as level belongs to
  // the document itself.
  const std::string base = "title: t\ncorrelation:\n  type: event_count\n  rules: [a]\n  timespan: 1m\n";
  struct Case {
    std::string yaml;
    // A part of the expected message, not the whole, so the parser may put other text around it.
    const char* message;
  } cases[] = {
      {"correlation: {type: event_count, rules: [a], timespan: 1m, condition: {gte: 1}}", "title is missing"},
      {"title: t\ncorrelation: [1]", "correlation is not a map"},
      {"title: t\ncorrelation: {rules: [a], timespan: 1m}", "correlation type is missing"},
      {"title: t\ncorrelation: {type: value_sum, rules: [a], timespan: 1m, condition: {field: x, gt: 1}}",
       "correlation type value_sum is not supported"},
      {"title: t\ncorrelation: {type: counting, rules: [a], timespan: 1m}", "correlation type \"counting\" is unknown"},
      {"title: t\ncorrelation: {type: temporal, timespan: 1m}", "correlation rules is missing or empty"},
      {"title: t\ncorrelation: {type: temporal, rules: [a, a], timespan: 1m}",
       "correlation rules names \"a\" twice"},
      {"title: t\ncorrelation: {type: temporal, rules: [[a]], timespan: 1m}",
       "correlation rules holds an entry that is not a text"},
      {"title: t\ncorrelation: {type: temporal, rules: [a, b]}", "correlation timespan is missing"},
      {"title: t\ncorrelation: {type: temporal, rules: [a, b], timespan: 10x}",
       "correlation timespan \"10x\" is not a number followed by s, m, h or d"},
      {base, "correlation condition is missing (event_count needs one)"},
      {base + "  condition: {gte: ten}", "correlation condition gte is not a whole number"},
      {base + "  condition: {gte: 1.5}", "correlation condition gte is not a whole number"},
      {base + "  condition: {above: 3}", "correlation condition has the unknown key \"above\""},
      {base + "  condition: {field: User}", "correlation condition has no bound"},
      {base + "  condition: 5", "correlation condition is not a map"},
      {"title: t\ncorrelation: {type: value_count, rules: [a], timespan: 1m, condition: {gte: 3}}",
       "correlation condition field is missing (value_count needs one)"},
      {base + "  condition: {gte: 1}\n  aliases: [x]", "correlation aliases is not a map"},
      {base + "  condition: {gte: 1}\n  aliases: {ip: x}", "correlation alias \"ip\" is not a map"},
      {base + "  condition: {gte: 1}\nlevel: severe", "level \"severe\" is unknown"},
      {base + "  condition: {gte: 1}\nstatus: done", "status \"done\" is unknown"},
      {base + "  condition: {gte: 1}\ngenerate: maybe", "generate is not true or false"},
      {"- a\n- b", "the document is not a map"},
  };
  // Each case gets a new null rule, so the null check at the end shows that a failed parse hands
  // nothing out.
  for (const Case& c : cases) {
    std::unique_ptr<CorrelationRule> rule;
    errors::Error err = ParseText(c.yaml, &rule);
    // Prints the YAML, since the rows have no names to tell them apart.
    ASSERT_FALSE(err.ok()) << c.yaml;
    EXPECT_NE(err.message().find(c.message), std::string::npos) << c.yaml << "\n got: " << err.message();
    EXPECT_EQ(rule, nullptr);
  }
}

// A default-constructed YAML::Node is null, not a map, and must come back as an error instead of
// an exception. The valid document is parsed first with the same arguments, so the failure can be
// put down to the node.
TEST(CorrelationParse, AnEmptyNodeIsAnError) {
  YAML::Node doc = YAML::Load("title: t\ncorrelation: {type: event_count, rules: [a], timespan: 1m, condition: {gte: 1}}");
  std::unique_ptr<CorrelationRule> rule;
  EXPECT_TRUE(ParseCorrelationDocument(doc, "x.yml", &rule).ok());
  EXPECT_FALSE(ParseCorrelationDocument(YAML::Node(), "x.yml", &rule).ok());
}

}  // namespace
}  // namespace detect
