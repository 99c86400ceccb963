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
