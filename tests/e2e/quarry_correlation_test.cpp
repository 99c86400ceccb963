// quarry with correlation rules: failed logons per user, password spraying
// as distinct users per source, a failed then a successful logon, on one
// log and on two whose records come in another order than their times.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/run.h"
#include "tests/support/evtx_writer.h"

namespace {

using namespace evtxwriter;

constexpr int64_t kT0 = 1483228800;  // 2017-01-01T00:00:00Z

struct Logon {
  int64_t second;
  uint16_t id;  // 4625 failed, 4624 succeeded
  std::string user;
};

FileBuilder Log(const std::vector<Logon>& logons, uint64_t firstRecord) {
  std::vector<EventSpec> events;
  for (const Logon& l : logons) {
    EventSpec e;
    e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
    e.eventId = l.id;
    e.timeCreated = fileTimeFromUnix(kT0 + l.second);
    e.data = {{"TargetUserName", Value::string(l.user)}, {"IpAddress", Value::string("10.0.0.5")}};
    events.push_back(e);
  }
  EventStreamOptions opt;
  opt.firstRecordId = firstRecord;
  EventFile ef = writeEventFile(events, opt);
  EXPECT_EQ(ef.error, "");
  return ef.file;
}

constexpr const char* kRules[][2] = {
    {"01_failed.yml", R"(title: Failed logon
id: 33333333-0000-0000-0000-000000000001
name: failed_logon
level: low
logsource:
  product: windows
  service: security
detection:
  selection:
    EventID: 4625
  condition: selection
)"},
    {"02_success.yml", R"(title: Successful logon
id: 33333333-0000-0000-0000-000000000002
name: successful_logon
level: informational
logsource:
  product: windows
  service: security
detection:
  selection:
    EventID: 4624
  condition: selection
)"},
    {"03_brute.yml", R"(title: Failed logons of one user
id: 33333333-0000-0000-0000-000000000003
level: high
correlation:
  type: event_count
  rules:
    - failed_logon
  group-by:
    - TargetUserName
  timespan: 5m
  condition:
    gte: 3
)"},
    {"04_spray.yml", R"(title: Password spraying
id: 33333333-0000-0000-0000-000000000004
level: high
correlation:
  type: value_count
  rules:
    - 33333333-0000-0000-0000-000000000001
  group-by:
    - IpAddress
  timespan: 5m
  condition:
    field: TargetUserName
    gte: 3
)"},
    {"05_then_in.yml", R"(title: Failed then successful logon
id: 33333333-0000-0000-0000-000000000005
level: critical
correlation:
  type: temporal_ordered
  rules:
    - failed_logon
    - successful_logon
  group-by:
    - TargetUserName
  timespan: 5m
)"},
};

// What each correlation line says: its id's last digit, its group, and the
// record ids of its events.
std::vector<std::string> Fired(const std::string& out) {
  static const std::regex line(R"re(^\{"@correlation":\{.*"group":(\{[^}]*\}).*"id":"33333333-0000-0000-0000-00000000000(\d)".*"@events":\[(.*)\]\}$)re");
  static const std::regex record(R"("EventRecordID":(\d+))");
  std::vector<std::string> fired;
  for (const std::string& l : e2e::Lines(out)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) {
      fired.push_back("? " + l);
      continue;
    }
    std::string s = m[2].str() + " " + m[1].str();
    const std::string events = m[3].str();
    for (auto it = std::sregex_iterator(events.begin(), events.end(), record); it != std::sregex_iterator(); ++it) {
      s += " " + (*it)[1].str();
    }
    fired.push_back(s);
  }
  return fired;
}

class Correlations : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("rules"));
    for (const auto& [name, text] : kRules) e2e::WriteFile(dir_.File("rules/") + name, text);
  }
  e2e::RunResult Quarry(std::vector<std::string> args) {
    args.insert(args.begin(), {QUARRY_BIN, "-rules", dir_.File("rules")});
    return e2e::Run(args);
  }
  void Write(const std::string& name, const FileBuilder& f) {
    auto err = f.writeTo(dir_.File(name));
    ASSERT_FALSE(err) << *err;
  }
  e2e::TempDir dir_;
};

// Records 1-7: alice fails three times among bob's and carol's failures
// from the same address, then gets in; dave fails much later.
const std::vector<Logon> kLogons = {{1, 4625, "alice"}, {2, 4625, "alice"}, {3, 4625, "bob"},  {4, 4625, "alice"},
                                    {5, 4625, "carol"}, {6, 4624, "alice"}, {900, 4625, "dave"}};
const std::vector<std::string> kFired = {
    R"(3 {"TargetUserName":"alice"} 1 2 4)",
    // The latest event of each distinct user, and the latest failure before
    // the logon: the events that make each fire.
    R"(4 {"IpAddress":"10.0.0.5"} 3 4 5)",
    R"(5 {"TargetUserName":"alice"} 4 6)",
};

TEST_F(Correlations, FireOnOneLogInTimeOrder) {
  Write("security.evtx", Log(kLogons, 1));
  const e2e::RunResult r = Quarry({dir_.File("security.evtx")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The base rules are named by correlations that do not ask for their
  // own matches: only the correlations print.
  EXPECT_EQ(Fired(r.out), kFired) << r.out;
  EXPECT_NE(r.out.find(R"({"@correlation":{"count":3,"first":"2017-01-01T00:00:01Z","group":{"TargetUserName":"alice"},"id":"33333333-0000-0000-0000-000000000003","last":"2017-01-01T00:00:04Z","level":"high","title":"Failed logons of one user","type":"event_count"},"@events":[{"@source":")" +
                         dir_.File("security.evtx") + R"(","EventRecordID":1},)"),
            std::string::npos)
      << r.out;
}

TEST_F(Correlations, FireAcrossLogsInTimeOrderNotInFileOrder) {
  // The successful logon in the log read first, the failures in the next.
  Write("a.evtx", Log({kLogons[5]}, 6));
  Write("b.evtx", Log({kLogons[0], kLogons[1], kLogons[2], kLogons[3], kLogons[4], kLogons[6]}, 1));
  const e2e::RunResult r = Quarry({dir_.File("a.evtx"), dir_.File("b.evtx")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Fired(r.out), kFired) << r.out;
  EXPECT_NE(r.out.find(R"({"@source":")" + dir_.File("a.evtx") + R"(","EventRecordID":6})"), std::string::npos) << r.out;
}

TEST_F(Correlations, LetTheBaseRulesPrintWhenAskedTo) {
  e2e::WriteFile(dir_.File("rules/05_then_in.yml"),
                 std::string(kRules[4][1]) + "  generate: true\n");
  Write("security.evtx", Log(kLogons, 1));
  const e2e::RunResult r = Quarry({dir_.File("security.evtx")});
  ASSERT_EQ(r.status, 0) << r.err;
  int detections = 0;
  for (const std::string& l : e2e::Lines(r.out)) detections += l.rfind(R"({"@rule":)", 0) == 0;
  // Every logon, failed or not, is a detection of its own now.
  EXPECT_EQ(detections, 7) << r.out;
}

}  // namespace
