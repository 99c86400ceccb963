// The chunk stream against the event-by-event stream: the same events in
// the same order, the lines decoding writes kept in their places, and the
// same pieces whatever the number of threads.
#include "evtx/pipeline/chunk_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "evtx/core/settings.h"
#include "evtx/format/file.h"
#include "log/log.h"
#include "tests/support/evtx_writer.h"

namespace {

using namespace evtxwriter;

std::vector<ChunkBuilder> Chunks(size_t n, size_t perChunk, uint64_t firstId) {
  EventSpec e;
  e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  e.eventId = 4624;
  e.data = {{"TargetUserName", Value::string("alice")}, {"LogonType", Value::uint32(3)}};
  EventStreamOptions opt;
  opt.maxEventsPerChunk = perChunk;
  opt.firstRecordId = firstId;
  opt.firstTimestamp = kDefaultStartTime + (firstId - 1) * kFileTimeSecond;
  EventChunks out = writeEventChunks(std::vector<EventSpec>(n, e), opt);
  EXPECT_EQ(out.error, "");
  return out.chunks;
}

// A folder of files, and the log sent to a file of it.
class ChunkStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/chunk-stream-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = std::tmpfile();
    logging::SetOutputFd(fileno(log_));
    savedRender_ = evtx::RenderInWorkers;
  }
  void TearDown() override {
    logging::SetOutputFd(STDERR_FILENO);
    std::fclose(log_);
    evtx::RenderInWorkers = savedRender_;
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Write(const std::string& name, const FileBuilder& f) {
    const std::string path = dir_ + "/" + name;
    EXPECT_FALSE(f.writeTo(path));
    return path;
  }
  // What the log file received so far.
  std::string Logged() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(fileno(log_), buf, sizeof buf, at)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

  // Files of several chunks, stored out of record order; a damaged chunk
  // (one error line, no events); a record whose body fails (an error line
  // in the middle of its chunk); a file that is not an event log; a
  // missing file; a file with no chunk.
  std::vector<std::string> Files() {
    std::vector<std::string> paths;
    auto a = Chunks(120, 30, 1);
    FileBuilder swapped;
    swapped.addChunk(a[2]).addChunk(a[0]).addChunk(a[3]).addChunk(a[1]);
    paths.push_back(Write("swapped.evtx", swapped));

    auto b = Chunks(50, 10, 1);
    b[1].setTemplateSlot(5, 200);
    b[3].patch(b[3].records()[4].offset + 24, Bytes{0x48});
    FileBuilder damaged;
    for (auto& c : b) damaged.addChunk(c);
    paths.push_back(Write("damaged.evtx", damaged));

    FileBuilder notLog;
    notLog.addChunk(a[0]).setMagic("NotAFile");
    paths.push_back(Write("notlog.evtx", notLog));
    paths.push_back(dir_ + "/missing.evtx");

    FileBuilder empty;
    empty.setChunkCount(0);
    paths.push_back(Write("empty.evtx", empty));
    paths.push_back(paths[0]);
    return paths;
  }

  std::string dir_;
  FILE* log_ = nullptr;
  bool savedRender_ = false;
};

// Each event's JSON line, taken as text or through its map.
class JSONLines final : public evtx::EventTextMaker {
 public:
  explicit JSONLines(bool throughMap) : throughMap_(throughMap) {}
  void Add(evtx::DecodedEvent& event, evtx::ChunkText& out) override {
    if (!throughMap_) {
      if (event.AppendText(out)) out.Append('\n');
      return;
    }
    evtx::SableMapPtr map = event.Map();
    if (map == nullptr) return;
    out.Append(evtx::ToJSON(*map));
    out.Append('\n');
  }

 private:
  const bool throughMap_;
};

// A log line without its date and time.
std::string Undated(const std::string& line) {
  return std::regex_replace(line, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"), "");
}

// Everything a consumer sees of a stream, in order: per file its start
// (and opening error), then per piece its lines and held log lines marked
// with where they stand.
std::string Walk(const std::vector<std::string>& paths, evtx::EventTextMaker& maker, unsigned threads) {
  evtx::ChunkStream stream(paths, maker, threads);
  EXPECT_EQ(stream.threads(), threads);
  std::string seen;
  evtx::ChunkStream::Piece piece;
  while (stream.Next(&piece)) {
    if (piece.fileStart) seen += "file " + std::to_string(piece.file) + " " + piece.openError.message() + "\n";
    size_t from = 0;
    const std::string_view text = piece.text->Text();
    for (const auto& held : piece.text->Held()) {
      seen.append(text.substr(from, held.at - from));
      seen += "held: " + Undated(held.line);
      from = held.at;
    }
    seen.append(text.substr(from));
  }
  return seen;
}

// The same from FastEvents, file by file, as the event loop prints them
// (error lines of loading and decoding as the log received them).
std::string WalkFastEvents(const std::vector<std::string>& paths) {
  std::string seen;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto [file, err] = evtx::OpenDirty(paths[i]);
    seen += "file " + std::to_string(i) + " " + err.message() + "\n";
    if (err) continue;
    auto events = file->FastEvents();
    while (auto map = events->Recv()) seen += evtx::ToJSON(**map) + "\n";
  }
  return seen;
}

TEST_F(ChunkStreamTest, SameEventsAsFastEventsOnAnyNumberOfThreads) {
  const std::vector<std::string> paths = Files();
  for (bool rendered : {true, false}) {
    evtx::RenderInWorkers = rendered;
    const std::string expected = WalkFastEvents(paths);
    std::string fastEventsLog = Logged();
    for (bool throughMap : {false, true}) {
      JSONLines maker(throughMap);
      const std::string one = Walk(paths, maker, 1);
      // The event lines alone match FastEvents'.
      EXPECT_EQ(std::regex_replace(one, std::regex("held: .*\n"), ""), expected) << rendered << throughMap;
      for (unsigned threads : {2u, 3u, 8u}) {
        EXPECT_EQ(Walk(paths, maker, threads), one) << threads << " threads, " << rendered << throughMap;
      }
    }
    // Nothing of the stream's reached the log itself.
    EXPECT_EQ(Logged(), fastEventsLog);
    ASSERT_EQ(::ftruncate(fileno(log_), 0), 0);
  }
}

TEST_F(ChunkStreamTest, LinesOfDecodingStandWhereTheyWereWritten) {
  const std::vector<std::string> paths = Files();
  JSONLines maker(false);
  const std::string seen = Walk({paths[1]}, maker, 2);
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nl; (nl = seen.find('\n', from)) != std::string::npos; from = nl + 1) {
      out.push_back(seen.substr(from, nl - from));
    }
    return out;
  }();
  // file line, 10 events, the damaged chunk's line, 10 events, 4 events,
  // the failed record's line, 5 events, 10 events.
  ASSERT_EQ(lines.size(), 1u + 10 + 1 + 10 + 4 + 1 + 5 + 10) << seen;
  // Each names the file.
  EXPECT_EQ(lines[11].rfind("held: ERROR - " + paths[1] + ": Bad fragment header token", 0), 0u) << lines[11];
  EXPECT_EQ(lines[26].rfind("held: ERROR - " + paths[1] + ": Unknown Token: 0x48", 0), 0u) << lines[26];
  EXPECT_NE(lines[25].find("\"EventRecordID\":\"34\""), std::string::npos) << lines[25];
  EXPECT_NE(lines[27].find("\"EventRecordID\":\"36\""), std::string::npos) << lines[27];
}

// The lines FastEvents' loading and decoding write come in chunk order,
// the same on one decoding thread and on many, and they are the lines the
// chunk stream holds, in the same order.
TEST_F(ChunkStreamTest, FastEventsLinesInChunkOrderOnAnyNumberOfThreads) {
  const std::vector<std::string> paths = Files();
  const int savedJobs = evtx::MaxJobs;
  const auto logLines = [&] {
    std::string lines;
    std::istringstream in(Logged());
    for (std::string line; std::getline(in, line);) lines += "held: " + Undated(line) + "\n";
    return lines;
  };
  std::string first;
  for (int jobs : {1, 2, 8, 1}) {
    evtx::MaxJobs = jobs;
    ASSERT_EQ(::ftruncate(fileno(log_), 0), 0);
    ASSERT_EQ(::lseek(fileno(log_), 0, SEEK_SET), 0);
    std::string seen = WalkFastEvents(paths);
    seen += logLines();
    if (first.empty()) {
      first = seen;
    } else {
      EXPECT_EQ(seen, first) << jobs << " jobs";
    }
  }
  evtx::MaxJobs = savedJobs;
  JSONLines maker(false);
  std::string held;
  std::istringstream walked(Walk(paths, maker, 3));
  for (std::string line; std::getline(walked, line);) {
    if (line.rfind("held: ", 0) == 0) held += line + "\n";
  }
  EXPECT_NE(held, "");
  EXPECT_EQ(first.substr(first.find("held: ")), held);
}

// Files are opened ahead on any thread, yet each file's piece, with the
// lines opening it wrote, comes in its place: a long run of small files,
// broken ones among them.
TEST_F(ChunkStreamTest, FilesOpenedAheadComeInOrder) {
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    for (const std::string& path : Files()) paths.push_back(path);
  }
  JSONLines maker(false);
  const std::string one = Walk(paths, maker, 1);
  for (unsigned threads : {2u, 4u, 16u}) EXPECT_EQ(Walk(paths, maker, threads), one) << threads << " threads";
}

// A file's start piece counts the chunk pieces that follow it, none for a
// file that did not open, whichever file's place of those opened ahead it
// took.
TEST_F(ChunkStreamTest, AFileStartCountsItsOwnChunks) {
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    for (const std::string& path : Files()) paths.push_back(path);
  }
  JSONLines maker(false);
  for (unsigned threads : {1u, 2u, 4u}) {
    evtx::ChunkStream stream(paths, maker, threads);
    evtx::ChunkStream::Piece piece;
    size_t said = 0, came = 0, files = 0;
    const auto settle = [&] { EXPECT_EQ(came, said) << threads << " threads, file " << files; };
    while (stream.Next(&piece)) {
      if (!piece.fileStart) {
        ++came;
        continue;
      }
      if (files++ > 0) settle();
      said = piece.chunks;
      came = 0;
      if (piece.openError) {
        EXPECT_EQ(piece.chunks, 0u) << threads << " threads, file " << files;
      }
    }
    settle();
    EXPECT_EQ(files, paths.size());
  }
}

TEST_F(ChunkStreamTest, ConsumerMayStopEarly) {
  const std::vector<std::string> paths = Files();
  JSONLines maker(false);
  for (unsigned threads : {1u, 2u, 8u}) {
    evtx::ChunkStream stream(paths, maker, threads);
    evtx::ChunkStream::Piece piece;
    ASSERT_TRUE(stream.Next(&piece));
    ASSERT_TRUE(stream.Next(&piece));
    EXPECT_FALSE(piece.text->Text().empty());
    // The helpers end with the stream, their chunks unread.
  }
  {
    evtx::ChunkStream stream({}, maker, 2);
    evtx::ChunkStream::Piece piece;
    EXPECT_FALSE(stream.Next(&piece));
  }
}

}  // namespace
