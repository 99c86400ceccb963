// vigil as a separate process following a file that the test really grows.
// The test changes the file right after vigil reports a finished polling
// pass (its -d line), while vigil pauses before the next one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>

#include "tests/vigil/live_file.h"
#include "tests/vigil/output_lines.h"
#include "tests/vigil/vigil_process.h"

namespace {

using namespace vigiltest;

std::vector<int64_t> ChunkCounts(const std::vector<EventLine>& lines) {
  std::vector<int64_t> out;
  for (const auto& l : lines) out.push_back(l.chunkCount);
  return out;
}

class FollowTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LiveFile live_{dir_.File("live.evtx")};
};

TEST_F(FollowTest, ReportsOnlyWhatChangesAfterTheFirstPass) {
  evtxwriter::ChunkBuilder filling = MakeChunk(21, 5);
  live_.WriteChunk(0, MakeChunk(1, 10));
  live_.WriteChunk(1, MakeChunk(11, 10));
  live_.WriteChunk(2, filling);
  live_.WriteHeader(3);
  // -f filters the statistics only: without -s every event is logged.
  VigilProcess vigil({"-d", "-f", "4624", live_.path()}, dir_.path());
  ASSERT_TRUE(vigil.WaitForPass(1));

  // The chunk being filled gains records over two passes.
  ASSERT_TRUE(AddEvents(filling, 26, 3));
  live_.WriteChunk(2, filling);
  ASSERT_TRUE(vigil.WaitForRecord(28));
  ASSERT_TRUE(vigil.WaitForNextPass());
  ASSERT_TRUE(AddEvents(filling, 29, 2));
  live_.WriteChunk(2, filling);
  ASSERT_TRUE(vigil.WaitForRecord(30));
  ASSERT_TRUE(vigil.WaitForNextPass());

  // A new chunk, counted by the header once its bytes are there.
  live_.WriteChunk(3, MakeChunk(31, 5));
  live_.WriteHeader(4);
  ASSERT_TRUE(vigil.WaitForRecord(35));
  ASSERT_TRUE(vigil.WaitForNextPass());

  // A chunk counted before its bytes are there: nothing until they are.
  live_.WriteHeader(5);
  ASSERT_TRUE(vigil.WaitForPass(vigil.Passes() + 2));
  live_.WriteChunk(4, MakeChunk(36, 5));
  ASSERT_TRUE(vigil.WaitForRecord(40));
  ASSERT_TRUE(vigil.WaitForNextPass());

  vigil.Signal(SIGINT);
  EXPECT_EQ(vigil.Wait(), 1);
  const std::string err = vigil.Err();
  const std::vector<EventLine> lines = EventLines(err);
  // Of the growing chunk, each time only the records added.
  EXPECT_EQ(RecordIds(lines), Range(26, 40));
  EXPECT_EQ(ChunkCounts(lines), Concat({std::vector<int64_t>(5, 3), std::vector<int64_t>(5, 4),
                                        std::vector<int64_t>(5, 5)}));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].eventId, 4624);
  EXPECT_EQ(lines[0].time, "2024-01-01 00:00:26 +0000 UTC");
  EXPECT_EQ(err.find("ERROR - "), std::string::npos) << err;
  EXPECT_EQ(vigil.Out(), "");
}

TEST_F(FollowTest, ExistingEventsOfAWrappedLogComeFirstInRecordOrder) {
  // Written round the three slots, the last slot holds the oldest records.
  live_.WriteChunk(0, MakeChunk(21, 10));
  live_.WriteChunk(1, MakeChunk(31, 10));
  live_.WriteChunk(2, MakeChunk(11, 10));
  live_.WriteHeader(3);
  VigilProcess vigil({"-d", "-e", live_.path()}, dir_.path());
  ASSERT_TRUE(vigil.WaitForRecord(40));
  ASSERT_TRUE(vigil.WaitForNextPass());

  // The wrap goes on over two chunks within one pause; the chunk count stays.
  live_.WriteChunk(2, MakeChunk(41, 10));
  live_.WriteChunk(0, MakeChunk(51, 10));
  ASSERT_TRUE(vigil.WaitForRecord(60));
  ASSERT_TRUE(vigil.WaitForNextPass());

  vigil.Signal(SIGTERM);
  EXPECT_EQ(vigil.Wait(), 1);
  EXPECT_EQ(RecordIds(EventLines(vigil.Err())), Range(11, 60));
}

TEST_F(FollowTest, GzipOutputIsReadableWhileItGrowsAndCompleteAfterAnInterrupt) {
  evtxwriter::ChunkBuilder filling = MakeChunk(11, 5);
  live_.WriteChunk(0, MakeChunk(1, 10));
  live_.WriteChunk(1, filling);
  live_.WriteHeader(2);
  const std::string out = dir_.File("out.gz");
  VigilProcess vigil({"-d", "-e", "-w", out, live_.path()}, dir_.path());
  // Each event goes to the file before its log line, and the file is whole
  // once it is there.
  ASSERT_TRUE(vigil.WaitForRecord(15));
  EXPECT_EQ(JsonRecordIds(GzipLines(out)), Range(1, 15));
  EXPECT_TRUE(GzipComplete(out));
  ASSERT_TRUE(vigil.WaitForNextPass());

  ASSERT_TRUE(AddEvents(filling, 16, 5));
  live_.WriteChunk(1, filling);
  ASSERT_TRUE(vigil.WaitForRecord(20));
  EXPECT_EQ(JsonRecordIds(GzipLines(out)), Range(1, 20));
  EXPECT_TRUE(GzipComplete(out));

  vigil.Signal(SIGINT);
  EXPECT_EQ(vigil.Wait(), 1);
  EXPECT_TRUE(GzipComplete(out));
  EXPECT_EQ(JsonRecordIds(GzipLines(out)), RecordIds(EventLines(vigil.Err())));
}

TEST_F(FollowTest, TimeoutClosesTheGzipOutputAndPrintsTheSummaryWithS) {
  // 4625 is left out of the statistics, not out of the output file; the
  // last event counted is record 8.
  const std::map<uint64_t, uint16_t> ids = {{1, 4634}, {2, 4624}, {3, 4625}, {4, 4624}, {5, 4624},
                                            {6, 4625}, {7, 4634}, {8, 4624}, {9, 4625}};
  live_.WriteChunk(0, MakeChunk(1, 9, [&](uint64_t record) { return ids.at(record); }));
  live_.WriteHeader(1);
  const std::string out = dir_.File("out.gz");
  VigilProcess vigil({"-e", "-s", "-f", "4625", "-t", "1s", "-w", out, live_.path()}, dir_.path());
  EXPECT_EQ(vigil.Wait(), 1);

  const std::string summary = vigil.Out();
  static const std::regex kSummary(
      "\n\n###### Summary #######\n\n"
      "Start: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n"
      "Stop: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n"
      "TimeLastEvent: 2024-01-01T00:00:08Z\n"
      "Duration \\(stop - start\\): [0-9.]+m?s\n"
      "EventCount: 6\n"
      "Average EPS: \\d+\\.\\d\\d eps\n"
      "EventIDs:\n"
      "\t 4624: 4 \\(\\d+\\.\\d\\d eps\\)\n"
      "\t 4634: 2 \\(\\d+\\.\\d\\d eps\\)\n");
  EXPECT_TRUE(std::regex_match(summary, kSummary)) << summary;

  const std::string err = vigil.Err();
  EXPECT_NE(err.find("TimeLastEvent: 2024-01-01T00:00:08Z EventCount: 6 EPS: "), std::string::npos) << err;
  EXPECT_TRUE(EventLines(err).empty()) << err;

  EXPECT_TRUE(GzipComplete(out));
  const std::vector<std::string> json = GzipLines(out);
  EXPECT_EQ(JsonRecordIds(json), Range(1, 9));
  EXPECT_EQ(std::count_if(json.begin(), json.end(),
                          [](const std::string& l) { return l.find("\"EventID\":\"4625\"") != std::string::npos; }),
            3);
}

TEST_F(FollowTest, InterruptPrintsTheSummaryWithS) {
  live_.WriteChunk(0, MakeChunk(1, 4));
  live_.WriteHeader(1);
  VigilProcess vigil({"-d", "-e", "-s", live_.path()}, dir_.path());
  ASSERT_TRUE(vigil.WaitForPass(2));
  vigil.Signal(SIGINT);
  EXPECT_EQ(vigil.Wait(), 1);
  const std::string summary = vigil.Out();
  EXPECT_NE(summary.find("\nEventCount: 4\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("EventIDs:\n\t 4624: 4 ("), std::string::npos) << summary;
}

TEST_F(FollowTest, MaximumChunkCountEndsMonitoringWithStatusZero) {
  live_.WriteChunk(0, MakeChunk(1, 5));
  live_.WriteChunk(1, MakeChunk(6, 5));
  live_.WriteHeader(0xFFFF);
  const std::string kStopped = "INFO - Monitoring stopped:\xc2\xa0maximum chunk number reached\n";

  const std::string out = dir_.File("out.gz");
  VigilProcess logged({"-e", "-w", out, live_.path()}, dir_.path());
  EXPECT_EQ(logged.Wait(), 0);
  const std::string err = logged.Err();
  EXPECT_EQ(RecordIds(EventLines(err)), Range(1, 10));
  EXPECT_NE(err.find(kStopped), std::string::npos) << err;
  EXPECT_TRUE(GzipComplete(out));
  EXPECT_EQ(JsonRecordIds(GzipLines(out)), Range(1, 10));

  // No summary when monitoring ends by itself.
  VigilProcess counted({"-e", "-s", live_.path()}, dir_.path());
  EXPECT_EQ(counted.Wait(), 0);
  EXPECT_EQ(counted.Out(), "");
  EXPECT_NE(counted.Err().find(kStopped), std::string::npos);
}

TEST_F(FollowTest, ChangesToTheFileAndItsNameCutAPauseShort) {
  const int probe = ::inotify_init1(IN_CLOEXEC);
  if (probe < 0) GTEST_SKIP() << "no inotify here: vigil can only wait out its pause";
  ::close(probe);
  // A pause no test waits out: only the change notifications wake vigil.
  evtxwriter::ChunkBuilder filling = MakeChunk(1, 2);
  live_.WriteChunk(0, filling);
  live_.WriteHeader(1);
  VigilProcess vigil({"-d", "-p", "1h", live_.path()}, dir_.path());
  ASSERT_TRUE(vigil.WaitForPass(1));
  // Written in place.
  ASSERT_TRUE(AddEvents(filling, 3, 2));
  live_.WriteChunk(0, filling);
  ASSERT_TRUE(vigil.WaitForRecord(4));
  // Cleared and written anew.
  live_.Truncate(0);
  live_.WriteChunk(0, MakeChunkOfEra(1, 1, 2));
  live_.WriteHeader(1);
  ASSERT_TRUE(Eventually([&] { return RecordIds(EventLines(vigil.Err())).size() == 4; }));
  // Moved away, and another file created at the path.
  ASSERT_EQ(std::rename(live_.path().c_str(), dir_.File("archived.evtx").c_str()), 0);
  LiveFile fresh(live_.path());
  fresh.WriteChunk(0, MakeChunkOfEra(2, 1, 3));
  fresh.WriteHeader(1);
  ASSERT_TRUE(Eventually([&] { return RecordIds(EventLines(vigil.Err())).size() == 7; }));
  // That one deleted, and the path created once more.
  ASSERT_EQ(::unlink(live_.path().c_str()), 0);
  LiveFile again(live_.path());
  again.WriteChunk(0, MakeChunkOfEra(3, 1, 1));
  again.WriteHeader(1);
  ASSERT_TRUE(Eventually([&] { return RecordIds(EventLines(vigil.Err())).size() == 8; }));

  vigil.Signal(SIGINT);
  EXPECT_EQ(vigil.Wait(), 1);
  EXPECT_EQ(RecordIds(EventLines(vigil.Err())), Concat({Range(3, 4), Range(1, 2), Range(1, 3), Range(1, 1)}));
}

TEST_F(FollowTest, FileCutToNothingIsWaitedForThenTheClearedLogFollowedFromItsStart) {
  evtxwriter::ChunkBuilder filling = MakeChunk(1, 5);
  live_.WriteChunk(0, filling);
  live_.WriteHeader(1);
  const std::string out = dir_.File("out.gz");
  VigilProcess vigil({"-d", "-p", "20ms", "-w", out, live_.path()}, dir_.path());
  ASSERT_TRUE(vigil.WaitForPass(1));
  ASSERT_TRUE(AddEvents(filling, 6, 3));
  live_.WriteChunk(0, filling);
  ASSERT_TRUE(vigil.WaitForRecord(8));

  // Cleared: for a few passes there is no header at all.
  live_.Truncate(0);
  ASSERT_TRUE(vigil.WaitForPass(vigil.Passes() + 3));
  EXPECT_FALSE(vigil.Wait(0ms).has_value());
  live_.WriteChunk(0, MakeChunkOfEra(1, 1, 3));
  live_.WriteHeader(1);
  ASSERT_TRUE(Eventually([&] { return RecordIds(EventLines(vigil.Err())).size() == 6; }));

  vigil.Signal(SIGINT);
  EXPECT_EQ(vigil.Wait(), 1);
  const std::string err = vigil.Err();
  EXPECT_EQ(RecordIds(EventLines(err)), Concat({Range(6, 8), Range(1, 3)}));
  EXPECT_NE(err.find("INFO - Monitoring " + live_.path() + ": the log was cleared, followed from its start\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("ERROR - "), std::string::npos) << err;
  EXPECT_TRUE(GzipComplete(out));
  EXPECT_EQ(JsonRecordIds(GzipLines(out)), Concat({Range(6, 8), Range(1, 3)}));
}

}  // namespace
