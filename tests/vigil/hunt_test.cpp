// vigil with rules: only the events that match a rule are written and
// logged, once per rule with the rule's key, while delivery and the
// bookmark move past every event, so a restart neither doubles a detection
// nor looks again at the events that matched nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "tests/vigil/gzip_read.h"
#include "tests/vigil/live_file.h"
#include "tests/vigil/output_lines.h"
#include "tests/vigil/vigil_process.h"

namespace {

using namespace vigiltest;

// Every third record is a failed logon.
uint16_t FailedEveryThird(uint64_t recordId) { return recordId % 3 == 0 ? 4625 : 4624; }

constexpr const char* kFailedLogon = R"(title: Failed logon
id: 22222222-0000-0000-0000-000000000001
level: medium
logsource:
  product: windows
  service: security
detection:
  selection:
    EventID: 4625
  condition: selection
)";

int64_t BookmarkedRecord(const std::string& path) {
  static const std::regex kRecord(R"(\nrecord (\d+)\n)");
  std::smatch m;
  const std::string text = ReadFile(path);
  return std::regex_search(text, m, kRecord) ? std::stoll(m[1]) : -1;
}

TEST(VigilHunt, ReportsDetectionsOnlyAndResumesPastEveryEvent) {
  TempDir dir;
  const std::string rule = dir.File("failed.yml"), out = dir.File("out.json.gz"), bookmark = dir.File("b");
  std::ofstream(rule) << kFailedLogon;
  LiveFile live(dir.File("live.evtx"));
  evtxwriter::ChunkBuilder filling = MakeChunk(1, 10, FailedEveryThird);
  live.WriteChunk(0, filling);
  live.WriteHeader(1);
  const std::vector<std::string> args = {"-p", "20ms", "-e", "-rules", rule, "-w", out, "-b", bookmark, live.path()};
  const auto detected = [&] { return JsonRecordIds(GzipLines(out)); };
  {
    VigilProcess vigil(args, dir.path());
    ASSERT_TRUE(Eventually([&] { return detected().size() == 3; })) << vigil.Err();
    ASSERT_TRUE(AddEvents(filling, 11, 4, FailedEveryThird));
    live.WriteChunk(0, filling);
    // Record 14 matched nothing, and still the bookmark reaches it.
    ASSERT_TRUE(Eventually([&] { return BookmarkedRecord(bookmark) == 14; })) << vigil.Err();
    vigil.Signal(SIGINT);
    vigil.Wait();
    const std::string err = vigil.Err();
    EXPECT_NE(err.find("EventRecordID: 12, ChunkCount: 1, Rule: medium Failed logon"), std::string::npos) << err;
    EXPECT_EQ(err.find("EventRecordID: 13,"), std::string::npos) << err;
  }
  ASSERT_TRUE(AddEvents(filling, 15, 3, FailedEveryThird));
  live.WriteChunk(0, filling);
  VigilProcess again(args, dir.path());
  ASSERT_TRUE(Eventually([&] { return BookmarkedRecord(bookmark) == 17; })) << again.Err();
  again.Signal(SIGINT);
  again.Wait();
  EXPECT_EQ(detected(), (std::vector<int64_t>{3, 6, 9, 12, 15}));
  for (const std::string& line : GzipLines(out)) {
    if (line.empty()) continue;
    EXPECT_EQ(line.rfind(R"({"@rule":{"id":"22222222-0000-0000-0000-000000000001","level":"medium","tags":[],"title":"Failed logon"},"Event":{)", 0), 0u) << line;
  }
}

constexpr const char* kFailedLogonsOfOneUser = R"(title: Failed logons of one user
id: 22222222-0000-0000-0000-000000000002
level: high
correlation:
  type: event_count
  rules:
    - 22222222-0000-0000-0000-000000000001
  group-by:
    - TargetUserName
  timespan: 1m
  condition:
    gte: 3
  generate: true
)";

// The line the correlation writes for the failed logons of records 3, 6 and 9.
std::string FiringLine(const std::string& source) {
  std::string events;
  for (int id : {3, 6, 9}) {
    events += std::string(events.empty() ? "" : ",") + R"({"@source":")" + source + R"(","EventRecordID":)" +
              std::to_string(id) + "}";
  }
  return R"({"@correlation":{"count":3,"first":"2024-01-01T00:00:03Z","group":{"TargetUserName":"alice"},)"
         R"("id":"22222222-0000-0000-0000-000000000002","last":"2024-01-01T00:00:09Z","level":"high",)"
         R"("title":"Failed logons of one user","type":"event_count"},"@events":[)" +
         events + "]}";
}

// What the output holds: the record of each detection, 0 for a firing.
std::vector<int64_t> DetectionsAndFirings(const std::vector<std::string>& lines) {
  std::vector<int64_t> out;
  for (const std::string& line : lines) {
    if (line.rfind(R"({"@correlation":)", 0) == 0) {
      out.push_back(0);
    } else if (!line.empty()) {
      const std::vector<int64_t> ids = JsonRecordIds({line});
      out.insert(out.end(), ids.begin(), ids.end());
    }
  }
  return out;
}

TEST(VigilHunt, ACorrelationFiresOnceOverTheGrowingLog) {
  TempDir dir;
  const std::string base = dir.File("failed.yml"), correlation = dir.File("burst.yml"), out = dir.File("out.json.gz");
  std::ofstream(base) << kFailedLogon;
  std::ofstream(correlation) << kFailedLogonsOfOneUser;
  LiveFile live(dir.File("live.evtx"));
  evtxwriter::ChunkBuilder filling = MakeChunk(1, 5, FailedEveryThird);
  live.WriteChunk(0, filling);
  live.WriteHeader(1);
  {
    VigilProcess vigil({"-p", "20ms", "-e", "-rules", dir.path(), "-w", out, live.path()}, dir.path());
    const auto written = [&] { return DetectionsAndFirings(GzipLines(out)); };
    ASSERT_TRUE(Eventually([&] { return written().size() == 1; })) << vigil.Err();
    // Two more failures within the minute make three; the next two do not
    // make another three.
    ASSERT_TRUE(AddEvents(filling, 6, 5, FailedEveryThird));
    live.WriteChunk(0, filling);
    ASSERT_TRUE(Eventually([&] { return written().size() == 4; })) << vigil.Err();
    ASSERT_TRUE(AddEvents(filling, 11, 6, FailedEveryThird));
    live.WriteChunk(0, filling);
    ASSERT_TRUE(Eventually([&] { return written().size() == 6; })) << vigil.Err();
    vigil.Signal(SIGINT);
    vigil.Wait();
    // generate keeps the failures' own lines; the firing follows the
    // detection of the event that made it fire.
    EXPECT_EQ(written(), (std::vector<int64_t>{3, 6, 9, 0, 12, 15}));
    const std::vector<std::string> lines = GzipLines(out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], FiringLine(live.path()));
    const std::string err = vigil.Err();
    const std::string logged =
        "Correlation: high Failed logons of one user (count 3), Time: 2024-01-01 00:00:09 +0000 UTC, Group: "
        "TargetUserName=alice\n";
    EXPECT_NE(err.find(logged), std::string::npos) << err;
    EXPECT_EQ(err.find("Correlation:"), err.rfind("Correlation:")) << err;
  }
  // The whole log at once, on standard output, with the summary counting
  // the firing.
  VigilProcess again({"-p", "20ms", "-e", "-s", "-rules", dir.path(), "-w", "-", live.path()}, dir.path());
  ASSERT_TRUE(Eventually([&] { return DetectionsAndFirings(Lines(again.Out())).size() == 6; })) << again.Err();
  again.Signal(SIGINT);
  again.Wait();
  EXPECT_EQ(Lines(again.Out())[3], FiringLine(live.path()));
  const std::string summary = again.Err();
  EXPECT_NE(summary.find("Correlations fired: 1 ("), std::string::npos) << summary;
  EXPECT_NE(summary.find("Correlations (level,title,id,count):\n"
                         "\t high,Failed logons of one user,22222222-0000-0000-0000-000000000002,1\n"),
            std::string::npos)
      << summary;
}

// A window with an upper bound is judged once it is over, which the events
// that match no rule tell as well.
TEST(VigilHunt, AFixedWindowClosesOnEventsThatMatchNoRule) {
  TempDir dir;
  const std::string out = dir.File("out.json.gz"), bookmark = dir.File("b");
  std::ofstream(dir.File("failed.yml")) << kFailedLogon;
  std::string fewer = kFailedLogonsOfOneUser;
  fewer.replace(fewer.find("gte: 3"), 6, "lt: 3");
  fewer.replace(fewer.find("timespan: 1m"), 12, "timespan: 5s");
  fewer.erase(fewer.find("  generate: true\n"));
  std::ofstream(dir.File("fewer.yml")) << fewer;
  const auto onlyThird = [](uint64_t id) -> uint16_t { return id == 3 ? 4625 : 4624; };
  LiveFile live(dir.File("live.evtx"));
  evtxwriter::ChunkBuilder filling = MakeChunk(1, 8, onlyThird);
  live.WriteChunk(0, filling);
  live.WriteHeader(1);
  VigilProcess vigil({"-p", "20ms", "-e", "-rules", dir.path(), "-w", out, "-b", bookmark, live.path()}, dir.path());
  // The window opened at record 3 (second 3) holds up to second 8.
  ASSERT_TRUE(Eventually([&] { return BookmarkedRecord(bookmark) == 8; })) << vigil.Err();
  ASSERT_TRUE(GzipLines(out).empty() || GzipLines(out) == std::vector<std::string>{""});
  ASSERT_TRUE(AddEvents(filling, 9, 2, onlyThird));
  live.WriteChunk(0, filling);
  ASSERT_TRUE(Eventually([&] { return BookmarkedRecord(bookmark) == 10; })) << vigil.Err();
  vigil.Signal(SIGINT);
  vigil.Wait();
  const std::vector<std::string> lines = GzipLines(out);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(R"({"@correlation":{"count":1,"first":"2024-01-01T00:00:03Z",)", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(R"("@events":[{"@source":")" + live.path() + R"(","EventRecordID":3}]})"), std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines.size() == 1 || (lines.size() == 2 && lines[1].empty())) << lines.size();
}

TEST(VigilHunt, ABadRulePathStopsBeforeTheLogIsFollowed) {
  TempDir dir;
  LiveFile live(dir.File("live.evtx"));
  live.WriteChunk(0, MakeChunk(1, 3));
  live.WriteHeader(1);
  VigilProcess vigil({"-rules", dir.File("missing"), live.path()}, dir.path());
  EXPECT_EQ(vigil.Wait(), 2);
  EXPECT_NE(vigil.Err().find("missing"), std::string::npos) << vigil.Err();
}

}  // namespace
