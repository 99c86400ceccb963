// The tool's handling of delivered events: JSON lines into the output in
// arrival order, then the log line or the count of each event; once caught
// up, every line is in the file before its event is logged.
#include "tools/vigil/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/vigil/event_maps.h"
#include "tests/vigil/gzip_read.h"
#include "tests/vigil/live_file.h"
#include "tests/vigil/vigil_process.h"

namespace {

using namespace vigiltest;

// 2024-01-01T00:00:00Z.
constexpr int64_t kBaseUnix = 1704067200;

// An event created recordId seconds after the base time.
evtx::SableMapPtr EventMap(int64_t eventId, int64_t recordId) {
  return SystemEventMap(eventId, recordId, kBaseUnix + recordId);
}

std::string JsonLines(int64_t eventId, int64_t first, int64_t last) {
  std::string out;
  for (int64_t id = first; id <= last; ++id) out += evtx::ToJSON(*EventMap(eventId, id)) + "\n";
  return out;
}

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A followed file whose header counts three chunks.
    LiveFile live(dir_.File("live.evtx"));
    live.WriteHeader(3);
    auto [file, err] = evtx::New(live.path());
    ASSERT_FALSE(err) << err.message();
    file_ = std::move(file);
    auto [output, outErr] = vigil::GzipWriter::Create(outPath_);
    ASSERT_FALSE(outErr) << outErr.message();
    output_ = std::move(output);
    logFd_ = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(logFd_, 0);
  }
  void TearDown() override { ::close(logFd_); }

  vigil::EventSinks Sinks(vigil::Stats* stats = nullptr) {
    return vigil::EventSinks{output_.get(), stats, file_.get(), logFd_};
  }
  std::string Log() const { return ReadFile(logPath_); }
  std::string Output() const { return Inflate(ReadFile(outPath_)).text; }

  TempDir dir_;
  const std::string outPath_ = dir_.File("out.gz");
  const std::string logPath_ = dir_.File("log.txt");
  evtx::FilePtr file_;
  std::unique_ptr<vigil::GzipWriter> output_;
  int logFd_ = -1;
};

TEST_F(EventLoopTest, EachEventIsWrittenThenLoggedInArrivalOrder) {
  // More events than the queue holds, so they come in several batches.
  auto events = datastructs::MakeChan<evtx::SableMapPtr>(42);
  std::thread producer([&] {
    for (int64_t id = 1; id <= 500; ++id) events->Send(EventMap(4624, id));
    events->Close();
  });
  vigil::HandleEvents(*events, Sinks());
  producer.join();

  EXPECT_EQ(Output(), JsonLines(4624, 1, 500));
  const std::vector<EventLine> lines = EventLines(Log());
  EXPECT_EQ(RecordIds(lines), Range(1, 500));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().eventId, 4624);
  EXPECT_EQ(lines.back().time, evtx::LocalDefaultString(evtx::UTCTime{kBaseUnix + 500, 0}));
  EXPECT_EQ(lines.back().chunkCount, 3);
  output_->Close();
  EXPECT_TRUE(Inflate(ReadFile(outPath_)).complete);
  EXPECT_EQ(Output(), JsonLines(4624, 1, 500));
}

TEST_F(EventLoopTest, CaughtUpEveryLineIsInTheFileBeforeItsEventIsLogged) {
  auto events = datastructs::MakeChan<evtx::SableMapPtr>(42);
  std::thread loop([&] { vigil::HandleEvents(*events, Sinks()); });
  for (int64_t id = 1; id <= 5; ++id) {
    events->Send(EventMap(4624, id));
    ASSERT_TRUE(Eventually([&] { return RecordIds(EventLines(Log())).size() == static_cast<size_t>(id); }));
    EXPECT_EQ(Output(), JsonLines(4624, 1, id));
  }
  events->Close();
  loop.join();
}

TEST_F(EventLoopTest, WithStatisticsEventsAreCountedNotLoggedAndStillWritten) {
  vigil::Stats stats({4625});
  auto events = datastructs::MakeChan<evtx::SableMapPtr>(42);
  for (int64_t id = 1; id <= 3; ++id) events->Send(EventMap(id == 2 ? 4625 : 4624, id));
  events->Close();
  vigil::HandleEvents(*events, Sinks(&stats));

  EXPECT_EQ(stats.EventCount, 2u);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Output(), JsonLines(4624, 1, 1) + JsonLines(4625, 2, 2) + JsonLines(4624, 3, 3));
}

TEST_F(EventLoopTest, TheBookmarkMovesOnOnceTheEventsAreInTheOutputFile) {
  const std::string bookmarkPath = dir_.File("live.bookmark");
  // Which file the events came from is the monitor's to tell; these come
  // from no monitor.
  vigil::BookmarkRecord start{"live.evtx", vigil::Position{}, outPath_, 0};
  vigil::Bookmark bookmark(bookmarkPath, start);
  vigil::DeliveryLedger ledger(bookmark, nullptr);
  auto events = datastructs::MakeChan<evtx::SableMapPtr>(42);
  std::thread loop([&] {
    vigil::EventSinks sinks = Sinks();
    sinks.bookmark = &bookmark;
    sinks.ledger = &ledger;
    vigil::HandleEvents(*events, sinks);
  });
  for (int64_t id = 1; id <= 3; ++id) events->Send(EventMap(4624, id));
  // Whenever the bookmark shows an event, the file holds it, and as many
  // bytes as the bookmark counts read whole.
  ASSERT_TRUE(Eventually([&] {
    auto [record, err] = vigil::LoadBookmark(bookmarkPath);
    return record && record->position.recordId == 3;
  }));
  {
    auto [record, err] = vigil::LoadBookmark(bookmarkPath);
    ASSERT_TRUE(record.has_value()) << err.message();
    EXPECT_TRUE(record->position.time == (evtx::UTCTime{kBaseUnix + 3, 0}));
    const std::string gz = ReadFile(outPath_);
    ASSERT_LE(record->outputLength, static_cast<int64_t>(gz.size()));
    Inflated counted = Inflate(gz.substr(0, static_cast<size_t>(record->outputLength)));
    EXPECT_TRUE(counted.complete);
    EXPECT_EQ(counted.text, JsonLines(4624, 1, 3));
  }
  for (int64_t id = 4; id <= 200; ++id) events->Send(EventMap(4624, id));
  events->Close();
  loop.join();
  auto [record, err] = vigil::LoadBookmark(bookmarkPath);
  ASSERT_TRUE(record.has_value()) << err.message();
  EXPECT_EQ(record->position.recordId, 200);
  EXPECT_EQ(record->outputLength, static_cast<int64_t>(ReadFile(outPath_).size()));
  EXPECT_EQ(Output(), JsonLines(4624, 1, 200));
}

}  // namespace
