// vigil following a log that is cleared in place, rotated away or deleted
// while it grows: what it could not read of the log left behind is said in
// one line naming the last record delivered from it, and counted in the
// summary; the new log is followed from its start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <thread>

#include "tests/vigil/live_file.h"
#include "tests/vigil/output_lines.h"
#include "tests/vigil/vigil_process.h"

namespace {

using namespace vigiltest;

enum class Event { kClear, kRotate, kDelete };

std::string SummaryTail(int clears, int rotations, uint64_t lostToClears, uint64_t lostToRotations, bool possibly) {
  std::string out = "Logs cleared: " + std::to_string(clears) + ", rotated away or deleted: " + std::to_string(rotations) +
                    "\nRecords lost: " + std::to_string(lostToClears + lostToRotations) +
                    " (cleared before they could be read: " + std::to_string(lostToClears) +
                    ", rotated away or deleted: " + std::to_string(lostToRotations) + ", missed: 0)\n";
  if (possibly) out += "Clears after which records may have been lost: 1\n";
  return out;
}

// The ids of one log's records as delivered, split where they start again.
std::vector<std::vector<int64_t>> Runs(const std::vector<int64_t>& ids) {
  std::vector<std::vector<int64_t>> runs;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i == 0 || ids[i] <= ids[i - 1]) runs.emplace_back();
    runs.back().push_back(ids[i]);
  }
  return runs;
}

class LeftBehindTest : public ::testing::Test {
 protected:
  std::string Log() const { return dir_.File("live.evtx"); }

  // Leaves the log behind as `event` does; the new log at the path holds
  // record 1 of era `era`, in the chunk `filling`.
  std::unique_ptr<LiveFile> LeaveBehind(Event event, std::unique_ptr<LiveFile> live, evtxwriter::ChunkBuilder& filling,
                                        uint64_t era) {
    switch (event) {
      case Event::kClear:
        // As the service clears a log: emptied in place, written anew.
        live->Truncate(0);
        break;
      case Event::kRotate:
        EXPECT_EQ(std::rename(Log().c_str(), dir_.File("archived.evtx").c_str()), 0);
        live = std::make_unique<LiveFile>(Log());
        break;
      case Event::kDelete:
        EXPECT_EQ(::unlink(Log().c_str()), 0);
        live = std::make_unique<LiveFile>(Log());
        break;
    }
    filling = MakeChunkOfEra(era, 1, 1);
    live->WriteChunk(0, filling);
    live->WriteHeader(1);
    return live;
  }

  TempDir dir_;
};

// Grows the log at `rate` records a second for `seconds`, in batches every
// 10 ms, each written as the system writes it (records, chunk header, file
// header for a new chunk). Returns the last record written.
uint64_t Grow(LiveFile& live, evtxwriter::ChunkBuilder& filling, uint16_t& slot, uint64_t last, double rate,
              double seconds, uint64_t era) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const uint64_t first = last;
  const uint64_t total = static_cast<uint64_t>(rate * seconds);
  while (last - first < total) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t due = std::min(total, static_cast<uint64_t>(rate * elapsed));
    bool newChunk = false;
    while (last - first < due) {
      if (!AddEvents(filling, last + 1, 1, Logon, era)) {
        live.WriteChunk(slot, filling);
        ++slot;
        filling = MakeChunkOfEra(era, last + 1, 1);
        newChunk = true;
      }
      ++last;
    }
    live.WriteChunk(slot, filling);
    if (newChunk) live.WriteHeader(static_cast<uint16_t>(slot + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return last;
}

TEST_F(LeftBehindTest, GrowingAtTwoRatesClearedRotatedOrDeletedEachRecordIsDeliveredOrReported) {
  const struct {
    const char* name;
    Event event;
    const char* how;
  } events[] = {{"cleared", Event::kClear, "cleared"},
                {"rotated", Event::kRotate, "rotated away"},
                {"deleted", Event::kDelete, "deleted"}};
  for (const double rate : {100.0, 1000.0}) {
    for (const auto& e : events) {
      SCOPED_TRACE(std::string(e.name) + " at " + std::to_string(static_cast<int>(rate)) + " records a second");
      std::remove(dir_.File("archived.evtx").c_str());
      auto live = std::make_unique<LiveFile>(Log());
      evtxwriter::ChunkBuilder filling = MakeChunk(1, 1);
      live->WriteChunk(0, filling);
      live->WriteHeader(1);
      const std::string out = dir_.File("out.gz");
      // The default pause: vigil is woken by the file's changes.
      VigilProcess vigil({"-e", "-s", "-w", out, Log()}, dir_.path());
      ASSERT_TRUE(Eventually([&] { return JsonRecordIds(GzipLines(out)).size() == 1; }));

      uint16_t slot = 0;
      const uint64_t oldLast = Grow(*live, filling, slot, 1, rate, 0.6, 0);
      live = LeaveBehind(e.event, std::move(live), filling, 1);
      slot = 0;
      const uint64_t newLast = Grow(*live, filling, slot, 1, rate, 0.3, 1);
      ASSERT_TRUE(Eventually([&] {
        const auto runs = Runs(JsonRecordIds(GzipLines(out)));
        return runs.size() == 2 && runs[1].back() == static_cast<int64_t>(newLast);
      }));
      vigil.Signal(SIGINT);
      EXPECT_EQ(vigil.Wait(), 1);

      const auto runs = Runs(JsonRecordIds(GzipLines(out)));
      ASSERT_EQ(runs.size(), 2u);
      EXPECT_EQ(runs[1], Range(1, static_cast<int64_t>(newLast)));
      const std::string err = vigil.Err();
      const std::string prefix = "Monitoring " + Log() + ": ";
      const std::string summary = vigil.Out();
      if (e.event == Event::kClear) {
        // What was read of the old log, it all; what was not, reported.
        const int64_t delivered = runs[0].back();
        EXPECT_EQ(runs[0], Range(1, delivered));
        EXPECT_LE(delivered, static_cast<int64_t>(oldLast));
        const std::string head = "WARNING - " + prefix + "the last record delivered was " + std::to_string(delivered) + "; ";
        const bool possibly = err.find(head + "records written after " + std::to_string(delivered) +
                                       " may have been lost\n") != std::string::npos;
        std::smatch m;
        const bool known = std::regex_search(
            err, m, std::regex(head + R"(records? (\d+)(?: to (\d+))? (?:was|were) cleared before (?:it|they) could be read\n)"));
        EXPECT_NE(possibly, known) << err;
        uint64_t lost = 0;
        if (known) {
          const int64_t to = m[2].matched ? std::stoll(m[2]) : std::stoll(m[1]);
          EXPECT_EQ(std::stoll(m[1]), delivered + 1);
          EXPECT_LE(to, static_cast<int64_t>(oldLast));
          lost = static_cast<uint64_t>(to - delivered);
        }
        EXPECT_NE(summary.find(SummaryTail(1, 0, lost, 0, possibly)), std::string::npos) << summary;
      } else {
        // The old file is read a last time through the descriptor kept.
        EXPECT_EQ(runs[0], Range(1, static_cast<int64_t>(oldLast)));
        EXPECT_NE(err.find("INFO - " + prefix + "the last record delivered from the old file was " +
                           std::to_string(oldLast) + "; none was left unread\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(summary.find(SummaryTail(0, 1, 0, 0, false)), std::string::npos) << summary;
      }
    }
  }
}

TEST_F(LeftBehindTest, RecordsTheHeadersCountedButThatWereNeverReadAreNamed) {
  const struct {
    const char* name;
    Event event;
    uint64_t counted;  // the open chunk's header counts records 1..counted; 1..5 are there
    std::string line;
    std::string summary;
  } cases[] = {
      {"cleared", Event::kClear, 9, "WARNING - the last record delivered was 5; records 6 to 9 were cleared before they could be read\n",
       SummaryTail(1, 0, 4, 0, false)},
      {"cleared, one record", Event::kClear, 6,
       "WARNING - the last record delivered was 5; record 6 was cleared before it could be read\n", SummaryTail(1, 0, 1, 0, false)},
      {"rotated", Event::kRotate, 9,
       "WARNING - the last record delivered from the old file was 5; records 6 to 9 were rotated away before they could be read\n",
       SummaryTail(0, 1, 0, 4, false)},
      {"deleted", Event::kDelete, 9,
       "WARNING - the last record delivered from the old file was 5; records 6 to 9 were deleted before they could be read\n",
       SummaryTail(0, 1, 0, 4, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir_.File("archived.evtx").c_str());
    auto live = std::make_unique<LiveFile>(Log());
    // A header written ahead of its records.
    evtxwriter::ChunkBuilder ahead = MakeChunk(1, 5);
    ahead.setLastRecordNumber(c.counted).setLastRecordId(c.counted);
    live->WriteChunk(0, ahead);
    live->WriteHeader(1);
    VigilProcess vigil({"-d", "-p", "20ms", "-e", "-s", Log()}, dir_.path());
    ASSERT_TRUE(vigil.WaitForPass(2));

    evtxwriter::ChunkBuilder filling;
    live = LeaveBehind(c.event, std::move(live), filling, 1);
    ASSERT_TRUE(Eventually([&] { return vigil.Err().find("before") != std::string::npos; }));
    // The new log's first record counted too (the live display says so)
    // before the stop, however slowly the machine runs.
    ASSERT_TRUE(Eventually([&] { return vigil.Err().find("EventCount: 6 EPS") != std::string::npos; })) << vigil.Err();
    vigil.Signal(SIGINT);
    EXPECT_EQ(vigil.Wait(), 1);
    std::string line = c.line;
    line.insert(line.find("- ") + 2, "Monitoring " + Log() + ": ");
    EXPECT_NE(vigil.Err().find(line), std::string::npos) << vigil.Err();
    // The new log's first record, and the old one's five.
    EXPECT_NE(vigil.Out().find("\nEventCount: 6\n"), std::string::npos) << vigil.Out();
    EXPECT_NE(vigil.Out().find(c.summary), std::string::npos) << vigil.Out();
  }
}

}  // namespace
