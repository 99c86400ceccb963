// The library's live monitoring on a file that the test rewrites between
// polling passes. The test learns where the passes are from the monitor's
// debug line, and writes under the file's lock so no read sees half a write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <thread>

#include "evtx/core/settings.h"
#include "evtx/format/file.h"
#include "log/log.h"
#include "tests/vigil/live_file.h"
#include "tests/vigil/vigil_process.h"

namespace {

using namespace vigiltest;
using namespace std::chrono_literals;

// A pause long enough for a test to change the file between two passes.
constexpr std::chrono::milliseconds kPause = 50ms;

// The logger's lines, captured in a file for the test's duration.
class LogTap {
 public:
  explicit LogTap(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    logging::SetOutputFd(fd_);
    logging::SetLogLevel(logging::LDebug);
  }
  ~LogTap() {
    logging::SetOutputFd(STDERR_FILENO);
    logging::SetLogLevel(logging::LInfo);
    ::close(fd_);
  }

  std::string Text() const {
    std::string out;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[8192];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }
  int Count(const std::string& needle) const {
    const std::string text = Text();
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  int Passes() const { return Count("Monitoring pass "); }
  bool WaitForPass(int n) const {
    return Eventually([&] { return Passes() >= n; });
  }
  bool WaitForNextPass() const { return WaitForPass(Passes() + 1); }

 private:
  std::string path_;
  int fd_;
};

// One monitoring run over a file: drains the event queue on a thread of its
// own, and on destruction stops the monitor and waits for the queue to close
// so that no task outlives the File.
class Monitoring {
 public:
  Monitoring(const std::string& path, bool existing, std::chrono::nanoseconds pause,
             datastructs::ChanPtr<bool> stop = datastructs::MakeChan<bool>(1))
      : stop_(stop) {
    auto [file, err] = evtx::New(path);
    EXPECT_FALSE(err) << err.message();
    file_ = std::move(file);
    file_->SetMonitorExisting(existing);
    auto events = file_->MonitorEvents(stop_, {pause});
    drainer_ = std::thread([this, events] {
      while (auto event = events->Recv()) {
        std::lock_guard<std::mutex> lock(mu_);
        ids_.push_back((*event)->EventRecordID());
      }
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    });
  }
  ~Monitoring() {
    stop_->Close();
    drainer_.join();
  }

  evtx::File& file() { return *file_; }
  std::vector<int64_t> Ids() {
    std::lock_guard<std::mutex> lock(mu_);
    return ids_;
  }
  bool Closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  bool WaitForRecord(int64_t id) {
    return Eventually([&] {
      const auto ids = Ids();
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    });
  }
  bool WaitClosed() {
    return Eventually([&] { return Closed(); });
  }
  // Stops monitoring; every event already sent still arrives.
  std::vector<int64_t> StopAndCollect() {
    stop_->Send(true);
    EXPECT_TRUE(WaitClosed());
    return Ids();
  }

 private:
  datastructs::ChanPtr<bool> stop_;
  evtx::FilePtr file_;
  std::mutex mu_;
  std::vector<int64_t> ids_;
  bool closed_ = false;
  std::thread drainer_;
};

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { evtx::SetProfile(evtx::Profile::Monitor); }

  TempDir dir_;
  LiveFile live_{dir_.File("live.evtx")};
  LogTap log_{dir_.File("log.txt")};
};

TEST_F(MonitorTest, OnlyRecordsAddedAfterStartComeEvenFromTheChunkBeingFilled) {
  evtxwriter::ChunkBuilder filling = MakeChunk(21, 5);
  live_.WriteChunk(0, MakeChunk(1, 10));
  live_.WriteChunk(1, MakeChunk(11, 10));
  live_.WriteChunk(2, filling);
  live_.WriteHeader(3);

  Monitoring m(live_.path(), false, kPause);
  ASSERT_TRUE(log_.WaitForPass(1));
  {
    std::lock_guard<std::mutex> lock(m.file().mutex());
    ASSERT_TRUE(AddEvents(filling, 26, 5));
    live_.WriteChunk(2, filling);
  }
  ASSERT_TRUE(m.WaitForRecord(30));
  ASSERT_TRUE(log_.WaitForNextPass());
  {
    std::lock_guard<std::mutex> lock(m.file().mutex());
    live_.WriteChunk(3, MakeChunk(31, 5));
    live_.WriteHeader(4);
  }
  ASSERT_TRUE(m.WaitForRecord(35));
  ASSERT_TRUE(log_.WaitForNextPass());

  EXPECT_EQ(m.StopAndCollect(), Range(26, 35));
}

TEST_F(MonitorTest, ExistingChunksAndOverwrittenOnesComeInRecordOrder) {
  // A wrapped log: the chunk in the last slot holds the oldest records.
  live_.WriteChunk(0, MakeChunk(21, 10));
  live_.WriteChunk(1, MakeChunk(31, 10));
  live_.WriteChunk(2, MakeChunk(11, 10));
  live_.WriteHeader(3);

  Monitoring m(live_.path(), true, kPause);
  ASSERT_TRUE(m.WaitForRecord(40));
  ASSERT_TRUE(log_.WaitForNextPass());
  {
    // The wrap goes on over two chunks in one pause: slot 0 gets the newer
    // records, yet slot 2's come first.
    std::lock_guard<std::mutex> lock(m.file().mutex());
    live_.WriteChunk(2, MakeChunk(41, 10));
    live_.WriteChunk(0, MakeChunk(51, 10));
  }
  ASSERT_TRUE(m.WaitForRecord(60));
  ASSERT_TRUE(log_.WaitForNextPass());

  EXPECT_EQ(m.StopAndCollect(), Range(11, 60));
}

TEST_F(MonitorTest, ChunkCountedBeforeItsBytesExistIsTakenUpOnceWritten) {
  live_.WriteChunk(0, MakeChunk(1, 10));
  live_.WriteHeader(2);

  Monitoring m(live_.path(), true, kPause);
  ASSERT_TRUE(log_.WaitForPass(3));
  EXPECT_EQ(m.Ids(), Range(1, 10));
  {
    std::lock_guard<std::mutex> lock(m.file().mutex());
    live_.WriteChunk(1, MakeChunk(11, 10));
  }
  ASSERT_TRUE(m.WaitForRecord(20));

  EXPECT_EQ(m.StopAndCollect(), Range(1, 20));
  EXPECT_EQ(log_.Count("ERROR - "), 0) << log_.Text();
}

TEST_F(MonitorTest, ChunkThatFailsToLoadIsSkippedUntilItsIdentifiersChange) {
  // A template table slot that points at no definition: the chunk fails
  // to load (damaged records alone no longer cost their chunk).
  evtxwriter::ChunkBuilder damaged = MakeChunk(11, 10);
  damaged.setTemplateSlot(5, 200);
  live_.WriteChunk(0, MakeChunk(1, 10));
  live_.WriteChunk(1, damaged);
  live_.WriteChunk(2, MakeChunk(21, 10));
  live_.WriteHeader(3);

  Monitoring m(live_.path(), true, kPause);
  ASSERT_TRUE(m.WaitForRecord(30));
  ASSERT_TRUE(log_.WaitForPass(3));
  EXPECT_EQ(m.Ids(), Concat({Range(1, 10), Range(21, 30)}));
  EXPECT_EQ(log_.Count("ERROR - Bad fragment header token"), 1) << log_.Text();
  {
    std::lock_guard<std::mutex> lock(m.file().mutex());
    live_.WriteChunk(1, MakeChunk(11, 9));
  }
  ASSERT_TRUE(m.WaitForRecord(19));

  EXPECT_EQ(m.StopAndCollect(), Concat({Range(1, 10), Range(21, 30), Range(11, 19)}));
}

TEST_F(MonitorTest, ClearedLogIsFollowedFromItsStart) {
  const struct {
    const char* name;
    int chunksBefore;  // chunks of ten records before the clear
  } cases[] = {
      {"the file shrinks", 3},
      {"the record identifiers start again", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveFile live(dir_.File(std::string("cleared-") + std::to_string(c.chunksBefore) + ".evtx"));
    for (int i = 0; i < c.chunksBefore; ++i) live.WriteChunk(static_cast<uint16_t>(i), MakeChunk(1 + 10 * i, 10));
    live.WriteHeader(static_cast<uint16_t>(c.chunksBefore));

    Monitoring m(live.path(), true, kPause);
    const int64_t last = 10 * c.chunksBefore;
    ASSERT_TRUE(m.WaitForRecord(last));
    ASSERT_TRUE(log_.WaitForNextPass());
    {
      // Within one pause: emptied and written anew, at later times.
      std::lock_guard<std::mutex> lock(m.file().mutex());
      live.Truncate(0);
      live.WriteChunk(0, MakeChunkOfEra(1, 1, 4));
      live.WriteHeader(1);
    }
    ASSERT_TRUE(Eventually([&] { return m.Ids().size() == static_cast<size_t>(last + 4); }));
    ASSERT_TRUE(log_.WaitForNextPass());

    EXPECT_EQ(m.StopAndCollect(), Concat({Range(1, last), Range(1, 4)}));
    EXPECT_EQ(log_.Count("INFO - Monitoring " + live.path() + ": the log was cleared, followed from its start\n"),
              1)
        << log_.Text();
  }
}

TEST_F(MonitorTest, RecordsAWrappedLogOverwritesBeforeTheyAreReadAreReportedOnce) {
  live_.WriteChunk(0, MakeChunk(1, 10));
  live_.WriteChunk(1, MakeChunk(11, 10));
  live_.WriteChunk(2, MakeChunk(21, 10));
  live_.WriteHeader(3);

  Monitoring m(live_.path(), true, kPause);
  ASSERT_TRUE(m.WaitForRecord(30));
  ASSERT_TRUE(log_.WaitForNextPass());
  {
    // Four chunks within one pause, round three slots: 31..40 are gone
    // before the monitor looks again.
    std::lock_guard<std::mutex> lock(m.file().mutex());
    live_.WriteChunk(0, MakeChunk(31, 10));
    live_.WriteChunk(1, MakeChunk(41, 10));
    live_.WriteChunk(2, MakeChunk(51, 10));
    live_.WriteChunk(0, MakeChunk(61, 10));
  }
  ASSERT_TRUE(m.WaitForRecord(70));
  ASSERT_TRUE(log_.WaitForNextPass());

  EXPECT_EQ(m.StopAndCollect(), Concat({Range(1, 30), Range(41, 70)}));
  EXPECT_EQ(log_.Count("WARNING - "), 1) << log_.Text();
  EXPECT_EQ(log_.Count("WARNING - Monitoring " + live_.path() +
                       ": 10 records missed, record identifiers jump from 30 to 41\n"),
            1)
      << log_.Text();
}

TEST_F(MonitorTest, MaximumChunkCountEndsMonitoringAfterThePass) {
  live_.WriteChunk(0, MakeChunk(1, 5));
  live_.WriteChunk(1, MakeChunk(6, 5));
  live_.WriteHeader(0xFFFF);

  Monitoring m(live_.path(), true, 0ns);
  ASSERT_TRUE(m.WaitClosed());
  EXPECT_EQ(m.Ids(), Range(1, 10));
  EXPECT_EQ(log_.Passes(), 1);
  EXPECT_EQ(log_.Count("INFO - Monitoring stopped:\xc2\xa0maximum chunk number reached\n"), 1) << log_.Text();
}

TEST_F(MonitorTest, StopRequestedBeforeStartEndsRightAfterTheHeaderReread) {
  live_.WriteChunk(0, MakeChunk(1, 5));
  live_.WriteHeader(1);
  const struct {
    const char* name;
    bool closeInstead;
  } cases[] = {{"flag sent", false}, {"queue closed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stop = datastructs::MakeChan<bool>(1);
    if (c.closeInstead) {
      stop->Close();
    } else {
      stop->Send(true);
    }
    Monitoring m(live_.path(), true, 0ns, stop);
    ASSERT_TRUE(m.WaitClosed());
    EXPECT_TRUE(m.Ids().empty());
  }
  EXPECT_EQ(log_.Passes(), 0);
}

}  // namespace
