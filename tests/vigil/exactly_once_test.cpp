// vigil delivering each record of a live log exactly once while the log is
// grown record by record, gets new chunks before its header counts them, is
// rotated, deleted and created anew, or wraps, and while vigil itself is
// killed and started again with a bookmark. Each test checks the record
// identifiers delivered: no duplicates, and no gaps but those reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "tests/vigil/gzip_read.h"
#include "tests/vigil/live_file.h"
#include "tests/vigil/output_lines.h"
#include "tests/vigil/vigil_process.h"

namespace {

using namespace vigiltest;

// vigil looks at the file this often here, so a test waits little.
const std::vector<std::string> kQuick = {"-d", "-p", "20ms"};

std::vector<std::string> Args(std::initializer_list<std::string> extra, const std::string& log) {
  std::vector<std::string> args = kQuick;
  args.insert(args.end(), extra);
  args.push_back(log);
  return args;
}

// The record a bookmark file holds, -1 without one.
int64_t BookmarkedRecord(const std::string& path) {
  static const std::regex kRecord(R"(\nrecord (\d+)\n)");
  std::smatch m;
  const std::string text = ReadFile(path);
  return std::regex_search(text, m, kRecord) ? std::stoll(m[1]) : -1;
}

bool WaitForBookmark(const std::string& path, int64_t record) {
  return Eventually([&] { return BookmarkedRecord(path) == record; });
}

bool WaitForRecordCount(VigilProcess& vigil, size_t n) {
  return Eventually([&] { return EventLines(vigil.Err()).size() >= n; });
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ExactlyOnceTest : public ::testing::Test {
 protected:
  std::string Log() const { return dir_.File("live.evtx"); }
  std::string Bookmark() const { return dir_.File("live.bookmark"); }
  TempDir dir_;
};

TEST_F(ExactlyOnceTest, GrowthInTheOpenChunkAndChunksTheHeaderDoesNotCountYet) {
  const struct {
    const char* name;
    bool existing;
    std::vector<int64_t> expected;
  } cases[] = {
      {"new records only", false, Range(16, 30)},
      {"with the existing ones", true, Range(1, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveFile live(Log());
    evtxwriter::ChunkBuilder filling = MakeChunk(11, 5);
    live.WriteChunk(0, MakeChunk(1, 10));
    live.WriteChunk(1, filling);
    live.WriteHeader(2);
    VigilProcess vigil(Args(c.existing ? std::initializer_list<std::string>{"-e"} : std::initializer_list<std::string>{},
                            live.path()),
                       dir_.path());
    ASSERT_TRUE(vigil.WaitForPass(1));

    // Record by record into the open chunk.
    for (uint64_t id = 16; id <= 20; ++id) {
      ASSERT_TRUE(AddEvents(filling, id, 1));
      live.WriteChunk(1, filling);
      if (id % 2 == 0) {
        ASSERT_TRUE(vigil.WaitForRecord(static_cast<int64_t>(id)));
      }
    }
    ASSERT_TRUE(vigil.WaitForRecord(20));
    // Two new chunks while the header still counts two.
    live.WriteChunk(2, MakeChunk(21, 5));
    ASSERT_TRUE(vigil.WaitForRecord(25));
    live.WriteChunk(3, MakeChunk(26, 5));
    ASSERT_TRUE(vigil.WaitForRecord(30));
    live.WriteHeader(4);
    ASSERT_TRUE(vigil.WaitForPass(vigil.Passes() + 2));

    vigil.Signal(SIGINT);
    EXPECT_EQ(vigil.Wait(), 1);
    const std::string err = vigil.Err();
    EXPECT_EQ(RecordIds(EventLines(err)), c.expected);
    EXPECT_EQ(err.find("WARNING - "), std::string::npos) << err;
  }
}

TEST_F(ExactlyOnceTest, RotatedOrDeletedAndCreatedAnewTheNewFileIsFollowedFromItsStart) {
  const struct {
    const char* name;
    bool rename;
    bool emptyFirst;  // the new file is looked at before anything is in it
  } cases[] = {{"rotated", true, false}, {"deleted and created anew", false, false}, {"rotated, empty at first", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveFile old(Log());
    evtxwriter::ChunkBuilder filling = MakeChunk(1, 10);
    old.WriteChunk(0, filling);
    old.WriteHeader(1);
    std::remove(Bookmark().c_str());
    VigilProcess vigil(Args({"-b", Bookmark()}, old.path()), dir_.path());
    ASSERT_TRUE(vigil.WaitForPass(1));
    ASSERT_TRUE(AddEvents(filling, 11, 2));
    old.WriteChunk(0, filling);
    ASSERT_TRUE(vigil.WaitForRecord(12));

    // The old file's last records come just before it goes: they are read
    // all the same.
    ASSERT_TRUE(AddEvents(filling, 13, 2));
    old.WriteChunk(0, filling);
    if (c.rename) {
      ASSERT_EQ(std::rename(Log().c_str(), dir_.File("archived.evtx").c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(Log().c_str()), 0);
    }
    LiveFile fresh(Log());
    if (c.emptyFirst) {
      ASSERT_TRUE(vigil.WaitForPass(vigil.Passes() + 2));
    }
    evtxwriter::ChunkBuilder first = MakeChunkOfEra(1, 1, 5);
    fresh.WriteChunk(0, first);
    fresh.WriteHeader(1);
    ASSERT_TRUE(WaitForRecordCount(vigil, 9));
    ASSERT_TRUE(AddEvents(first, 6, 2, Logon, 1));
    fresh.WriteChunk(0, first);
    ASSERT_TRUE(WaitForRecordCount(vigil, 11));
    // The bookmark follows: the new file, its record 7.
    ASSERT_TRUE(WaitForBookmark(Bookmark(), 7));
    struct stat st {};
    ASSERT_EQ(::stat(Log().c_str(), &st), 0);
    EXPECT_NE(ReadFile(Bookmark()).find("\ninode " + std::to_string(st.st_ino) + "\n"), std::string::npos);

    vigil.Signal(SIGINT);
    EXPECT_EQ(vigil.Wait(), 1);
    const std::string err = vigil.Err();
    EXPECT_EQ(RecordIds(EventLines(err)), Concat({Range(11, 14), Range(1, 7)}));
    EXPECT_EQ(Count(err, "INFO - Monitoring " + Log() + ": the path now names another file, followed from its start\n"), 1)
        << err;
    EXPECT_EQ(err.find("WARNING - "), std::string::npos) << err;
    std::remove(dir_.File("archived.evtx").c_str());
  }
}

TEST_F(ExactlyOnceTest, KilledAndStartedAgainWithABookmarkEachRecordComesOnce) {
  const struct {
    const char* name;
    std::vector<std::string> second;  // options of the second run
  } cases[] = {{"the same options", {}}, {"the bookmark wins over -e", {"-e"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(Bookmark().c_str());
    LiveFile live(Log());
    evtxwriter::ChunkBuilder filling = MakeChunk(1, 10);
    live.WriteChunk(0, filling);
    live.WriteHeader(1);

    std::vector<int64_t> delivered;
    {
      VigilProcess first(Args({"-b", Bookmark()}, live.path()), dir_.path());
      // The bookmark is there from the start: records 1..10 existed.
      ASSERT_TRUE(WaitForBookmark(Bookmark(), 10));
      ASSERT_TRUE(AddEvents(filling, 11, 3));
      live.WriteChunk(0, filling);
      ASSERT_TRUE(WaitForBookmark(Bookmark(), 13));
      first.Signal(SIGKILL);
      EXPECT_EQ(first.Wait(), 128 + SIGKILL);
      delivered = RecordIds(EventLines(first.Err()));
    }
    // Written while vigil is away: into the open chunk and a new one.
    ASSERT_TRUE(AddEvents(filling, 14, 3));
    live.WriteChunk(0, filling);
    live.WriteChunk(1, MakeChunk(17, 4));

    std::vector<std::string> args = kQuick;
    args.insert(args.end(), c.second.begin(), c.second.end());
    args.insert(args.end(), {"-b", Bookmark(), live.path()});
    VigilProcess second(args, dir_.path());
    ASSERT_TRUE(second.WaitForRecord(20));
    ASSERT_TRUE(WaitForBookmark(Bookmark(), 20));
    second.Signal(SIGINT);
    EXPECT_EQ(second.Wait(), 1);
    const std::string err = second.Err();
    const std::vector<int64_t> more = RecordIds(EventLines(err));
    delivered.insert(delivered.end(), more.begin(), more.end());
    EXPECT_EQ(delivered, Range(11, 20));
    EXPECT_NE(err.find("INFO - Bookmark " + Bookmark() + ": resuming " + live.path() + " after record 13\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("WARNING - "), std::string::npos) << err;
  }
}

TEST_F(ExactlyOnceTest, KilledWhileWritingTheGzipFileTheRestartLeavesItWholeWithEachEventOnce) {
  LiveFile live(Log());
  evtxwriter::ChunkBuilder filling = MakeChunk(1, 10);
  live.WriteChunk(0, filling);
  live.WriteHeader(1);
  const std::string out = dir_.File("out.gz");
  const std::vector<std::string> args = Args({"-e", "-w", out, "-b", Bookmark()}, live.path());

  for (uint64_t run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    VigilProcess vigil(args, dir_.path());
    const int64_t last = 10 + 3 * static_cast<int64_t>(run);
    ASSERT_TRUE(WaitForBookmark(Bookmark(), last));
    ASSERT_TRUE(AddEvents(filling, static_cast<uint64_t>(last) + 1, 3));
    live.WriteChunk(0, filling);
    ASSERT_TRUE(WaitForBookmark(Bookmark(), last + 3));
    vigil.Signal(SIGKILL);
    EXPECT_EQ(vigil.Wait(), 128 + SIGKILL);
    // Whole as it is, though no shutdown finished it.
    EXPECT_TRUE(GzipComplete(out));
    EXPECT_EQ(JsonRecordIds(GzipLines(out)), Range(1, last + 3));
    // As if the kill had come in the middle of a member, after lines the
    // bookmark does not count yet.
    const std::string gz = ReadFile(out);
    std::ofstream(out, std::ios::binary | std::ios::app) << gz.substr(0, gz.size() / 2);
    EXPECT_FALSE(GzipComplete(out));
  }
  VigilProcess vigil(args, dir_.path());
  ASSERT_TRUE(AddEvents(filling, 20, 2));
  live.WriteChunk(0, filling);
  ASSERT_TRUE(WaitForBookmark(Bookmark(), 21));
  vigil.Signal(SIGINT);
  EXPECT_EQ(vigil.Wait(), 1);
  EXPECT_TRUE(GzipComplete(out));
  EXPECT_EQ(JsonRecordIds(GzipLines(out)), Range(1, 21));
}

TEST_F(ExactlyOnceTest, RecordsOverwrittenWhileVigilWasAwayAreReportedAsMissed) {
  // A log of three chunk slots, full.
  LiveFile live(Log());
  live.WriteChunk(0, MakeChunk(1, 10));
  live.WriteChunk(1, MakeChunk(11, 10));
  live.WriteChunk(2, MakeChunk(21, 10));
  live.WriteHeader(3);
  std::vector<int64_t> delivered;
  {
    VigilProcess first(Args({"-e", "-b", Bookmark()}, live.path()), dir_.path());
    ASSERT_TRUE(WaitForBookmark(Bookmark(), 30));
    first.Signal(SIGKILL);
    first.Wait();
    delivered = RecordIds(EventLines(first.Err()));
  }
  // Round the slots four times: records 31..40 are overwritten unread.
  live.WriteChunk(0, MakeChunk(31, 10));
  live.WriteChunk(1, MakeChunk(41, 10));
  live.WriteChunk(2, MakeChunk(51, 10));
  live.WriteChunk(0, MakeChunk(61, 10));

  VigilProcess second(Args({"-b", Bookmark()}, live.path()), dir_.path());
  ASSERT_TRUE(second.WaitForRecord(70));
  ASSERT_TRUE(WaitForBookmark(Bookmark(), 70));
  second.Signal(SIGINT);
  EXPECT_EQ(second.Wait(), 1);
  const std::string err = second.Err();
  const std::vector<int64_t> more = RecordIds(EventLines(err));
  delivered.insert(delivered.end(), more.begin(), more.end());
  EXPECT_EQ(delivered, Concat({Range(1, 30), Range(41, 70)}));
  EXPECT_EQ(Count(err, "WARNING - "), 1) << err;
  EXPECT_NE(err.find("WARNING - Monitoring " + live.path() + ": 10 records missed, record identifiers jump from 30 to 41\n"),
            std::string::npos)
      << err;
}

TEST_F(ExactlyOnceTest, ABookmarkForAnotherFileOrAClearedLogIsReportedAndIgnored) {
  const struct {
    const char* name;
    bool replace;   // another file at the path; else the same one cleared
    bool existing;  // -e on the second run
    std::vector<int64_t> expected;
    std::string warning;
  } cases[] = {
      {"another file", true, false, Range(41, 42), "is for another file than " + Log() + " now; ignored\n"},
      {"another file, -e", true, true, Range(1, 42), "is for another file than " + Log() + " now; ignored\n"},
      // Cleared, then grown past the bookmarked record: told by its time.
      {"cleared", false, false, Range(41, 42), ": " + Log() + " has been cleared since; ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(Bookmark().c_str());
    {
      LiveFile live(Log());
      live.WriteChunk(0, MakeChunk(1, 20));
      live.WriteHeader(1);
      VigilProcess first(Args({"-b", Bookmark()}, live.path()), dir_.path());
      ASSERT_TRUE(WaitForBookmark(Bookmark(), 20));
      first.Signal(SIGINT);
      first.Wait();
    }
    // Another file (the old one kept, so that its inode number cannot come
    // again), or the same one emptied in place; written anew from record 1.
    if (c.replace) {
      ASSERT_EQ(std::rename(Log().c_str(), dir_.File("archived.evtx").c_str()), 0);
    }
    auto live = std::make_unique<LiveFile>(Log());
    evtxwriter::ChunkBuilder filling = MakeChunkOfEra(1, 1, 40);
    live->WriteChunk(0, filling);
    live->WriteHeader(1);

    VigilProcess second(Args(c.existing ? std::initializer_list<std::string>{"-e", "-b", Bookmark()}
                                        : std::initializer_list<std::string>{"-b", Bookmark()},
                             Log()),
                        dir_.path());
    ASSERT_TRUE(second.WaitForPass(1));
    ASSERT_TRUE(AddEvents(filling, 41, 2, Logon, 1));
    live->WriteChunk(0, filling);
    ASSERT_TRUE(second.WaitForRecord(42));
    second.Signal(SIGINT);
    EXPECT_EQ(second.Wait(), 1);
    const std::string err = second.Err();
    EXPECT_EQ(RecordIds(EventLines(err)), c.expected);
    EXPECT_NE(err.find("WARNING - Bookmark " + Bookmark() + (c.replace ? " " : "") + c.warning), std::string::npos)
        << err;
  }
}

TEST_F(ExactlyOnceTest, PlainLinesOnStandardOutputAndTheSummaryOnStandardError) {
  LiveFile live(Log());
  live.WriteChunk(0, MakeChunk(1, 5));
  live.WriteHeader(1);
  VigilProcess vigil(Args({"-e", "-s", "-w", "-"}, live.path()), dir_.path());
  ASSERT_TRUE(Eventually([&] { return JsonRecordIds(Lines(vigil.Out())).size() == 5; }));
  vigil.Signal(SIGINT);
  EXPECT_EQ(vigil.Wait(), 1);
  const std::string out = vigil.Out();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(JsonRecordIds(Lines(out.substr(0, out.size() - 1))), Range(1, 5));
  EXPECT_NE(vigil.Err().find("\n\n###### Summary #######\n\n"), std::string::npos);
}

TEST_F(ExactlyOnceTest, AnOutputThatCannotBeWrittenEndsTheRunWithOneError) {
  LiveFile live(Log());
  live.WriteChunk(0, MakeChunk(1, 5));
  live.WriteHeader(1);
  VigilProcess vigil(Args({"-e", "-w", "/dev/full"}, live.path()), dir_.path());
  EXPECT_EQ(vigil.Wait(), 1);
  const std::string err = vigil.Err();
  EXPECT_EQ(Count(err, "ERROR - "), 1) << err;
  EXPECT_NE(err.find("ERROR - write /dev/full: no space left on device\n"), std::string::npos) << err;
  // Events that never reached the output are not logged as handled.
  EXPECT_TRUE(EventLines(err).empty()) << err;
}

}  // namespace
