// The gzip output: every written line can be decompressed at once, runs of
// lines once flushed, each flush leaving the file whole (a member ends
// there), and Close never cuts a line nor loses one handed over before. A
// file cut short is taken up after its last whole member; a write error is
// reported once and stops the writer; plain lines go out as they are.
#include "tools/vigil/gzip_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/vigil/gzip_read.h"
#include "tests/vigil/vigil_process.h"

namespace {

using vigiltest::Inflate;
using vigiltest::Inflated;
using vigiltest::ReadFile;

TEST(GzipWriterTest, EachLineIsReadableAtOnceAndTheStreamCompleteAfterClose) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("out.gz");
  auto [writer, err] = vigil::GzipWriter::Create(path);
  ASSERT_FALSE(err) << err.message();

  writer->WriteLine("{\"a\":1}");
  // Whole at once: a process killed now leaves a file that reads to its end.
  Inflated partial = Inflate(ReadFile(path));
  EXPECT_EQ(partial.text, "{\"a\":1}\n");
  EXPECT_TRUE(partial.complete);
  EXPECT_EQ(writer->FinishedLength(), static_cast<int64_t>(ReadFile(path).size()));
  writer->WriteLine("{\"b\":2}");
  EXPECT_EQ(Inflate(ReadFile(path)).text, "{\"a\":1}\n{\"b\":2}\n");

  writer->Close();
  const std::string closed = ReadFile(path);
  Inflated all = Inflate(closed);
  EXPECT_EQ(all.text, "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_TRUE(all.complete);
  // gzip magic, deflate, no flags: no file name, no comment.
  ASSERT_GE(closed.size(), 4u);
  EXPECT_EQ(closed.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));

  writer->WriteLine("late");
  writer->Close();
  EXPECT_EQ(ReadFile(path), closed);
}

TEST(GzipWriterTest, WithoutAnyLineTheClosedFileIsAnEmptyGzipFile) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("out.gz");
  auto [writer, err] = vigil::GzipWriter::Create(path);
  ASSERT_FALSE(err) << err.message();
  writer->Flush();
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_FALSE(writer->Close());
  Inflated all = Inflate(ReadFile(path));
  EXPECT_TRUE(all.complete);
  EXPECT_EQ(all.members, 1);
  EXPECT_EQ(all.text, "");
}

TEST(GzipWriterTest, ResumeCutsWhatFollowsTheGivenLengthAndAddsMembers) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("out.gz");
  int64_t kept = 0;
  {
    auto [writer, err] = vigil::GzipWriter::Create(path);
    ASSERT_FALSE(err) << err.message();
    std::string run = "{\"a\":1}\n{\"b\":2}\n";
    writer->WriteLines(run);
    writer->Flush();
    kept = writer->FinishedLength();
    // A run flushed after the length the caller recorded, and the start of
    // a member that a kill cut short: both go.
    run = "{\"c\":3}\n";
    writer->WriteLines(run);
    writer->Flush();
  }
  std::string gz = ReadFile(path);
  ASSERT_GT(static_cast<int64_t>(gz.size()), kept);
  gz += gz.substr(0, 15);
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << gz;
  }
  EXPECT_FALSE(Inflate(gz).complete);

  auto [resumed, err] = vigil::GzipWriter::Resume(path, kept);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(resumed->FinishedLength(), kept);
  EXPECT_EQ(static_cast<int64_t>(ReadFile(path).size()), kept);
  resumed->WriteLine("{\"d\":4}");
  EXPECT_FALSE(resumed->Close());
  Inflated all = Inflate(ReadFile(path));
  EXPECT_TRUE(all.complete);
  EXPECT_EQ(all.text, "{\"a\":1}\n{\"b\":2}\n{\"d\":4}\n");
  EXPECT_EQ(all.members, 2);

  // A file that is not there yet is made.
  auto [fresh, freshErr] = vigil::GzipWriter::Resume(dir.File("new.gz"), 0);
  ASSERT_FALSE(freshErr) << freshErr.message();
  fresh->WriteLine("{}");
  fresh->Close();
  EXPECT_EQ(Inflate(ReadFile(dir.File("new.gz"))).text, "{}\n");
}

TEST(GzipWriterTest, AWriteErrorIsReportedOnceAndNothingIsCountedAsWrittenAfterIt) {
  auto [writer, err] = vigil::GzipWriter::Create("/dev/full");
  ASSERT_FALSE(err) << err.message();
  std::vector<std::string> reported;
  writer->OnFailure([&](const errors::Error& e) { reported.push_back(e.message()); });
  std::string run = "{\"a\":1}\n";
  writer->WriteLines(run);
  bool actionRan = false;
  writer->RequestFlush([&] { actionRan = true; });
  writer->Flush();
  writer->WriteLine("{\"b\":2}");
  EXPECT_FALSE(actionRan);
  EXPECT_EQ(writer->FinishedLength(), 0);
  EXPECT_EQ(writer->Err().message(), "write /dev/full: no space left on device");
  EXPECT_EQ(writer->Close().message(), "write /dev/full: no space left on device");
  EXPECT_EQ(reported, std::vector<std::string>{"write /dev/full: no space left on device"});
}

TEST(GzipWriterTest, PlainLinesGoOutAsTheyAre) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto writer = vigil::GzipWriter::Plain(fds[1], "standard output");
  std::string run = "{\"a\":1}\n{\"b\":2}\n";
  writer->WriteLines(run);
  writer->Flush();
  writer->WriteLine("{\"c\":3}");
  EXPECT_FALSE(writer->Close());
  const std::string expected = "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n";
  EXPECT_EQ(writer->FinishedLength(), static_cast<int64_t>(expected.size()));
  // The descriptor is the caller's: still open.
  ::close(fds[1]);
  std::string got(expected.size() + 1, '\0');
  EXPECT_EQ(::read(fds[0], got.data(), got.size()), static_cast<ssize_t>(expected.size()));
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
  ::close(fds[0]);
}

TEST(GzipWriterTest, CloseDuringWritesNeverCutsALine) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("out.gz");
  auto [writer, err] = vigil::GzipWriter::Create(path);
  ASSERT_FALSE(err) << err.message();
  std::atomic<int> written{0};
  std::thread producer([&, w = writer.get()] {
    const std::string line(200, 'x');
    for (int i = 0; i < 20000; ++i) {
      w->WriteLine(std::to_string(i) + line);
      written.store(i + 1);
    }
  });
  while (written.load() < 100) std::this_thread::yield();
  writer->Close();
  producer.join();

  Inflated all = Inflate(ReadFile(path));
  ASSERT_TRUE(all.complete);
  ASSERT_FALSE(all.text.empty());
  EXPECT_EQ(all.text.back(), '\n');
  size_t lines = 0;
  for (size_t start = 0; start < all.text.size(); ++lines) {
    const size_t end = all.text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(all.text.substr(start, end - start), std::to_string(lines) + std::string(200, 'x'));
    start = end + 1;
  }
  EXPECT_GE(lines, 100u);
}

TEST(GzipWriterTest, RunsOfLinesAreInTheFileOnceFlushedAndActionsRunAfterTheirFlush) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("out.gz");
  auto [writer, err] = vigil::GzipWriter::Create(path);
  ASSERT_FALSE(err) << err.message();

  std::string run = "{\"a\":1}\n{\"b\":2}\n";
  writer->WriteLines(run);
  EXPECT_TRUE(run.empty());
  writer->Flush();
  EXPECT_EQ(Inflate(ReadFile(path)).text, "{\"a\":1}\n{\"b\":2}\n");

  // A single line comes after the run still waiting for the compressor.
  run = "{\"c\":3}\n";
  writer->WriteLines(run);
  writer->WriteLine("{\"d\":4}");
  EXPECT_EQ(Inflate(ReadFile(path)).text, "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n{\"d\":4}\n");

  // A flush asked for without waiting is done by the compressing thread,
  // which then runs the action given with it.
  run = "{\"e\":5}\n";
  writer->WriteLines(run);
  std::string seenByAction;
  std::atomic<bool> actionRan{false};
  writer->RequestFlush([&] {
    seenByAction = Inflate(ReadFile(path)).text;
    actionRan.store(true);
  });
  ASSERT_TRUE(vigiltest::Eventually([&] { return actionRan.load(); }));
  EXPECT_EQ(seenByAction, "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n{\"d\":4}\n{\"e\":5}\n");

  // Close compresses what was never flushed, then runs the actions still
  // waiting.
  run = "{\"f\":6}\n";
  writer->WriteLines(run);
  writer->RequestFlush([&] { seenByAction = Inflate(ReadFile(path)).text; });
  writer->Close();
  Inflated all = Inflate(ReadFile(path));
  EXPECT_TRUE(all.complete);
  EXPECT_EQ(all.text, "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n{\"d\":4}\n{\"e\":5}\n{\"f\":6}\n");
  EXPECT_EQ(seenByAction, all.text);

  run = "late\n";
  writer->WriteLines(run);
  writer->Flush();
  EXPECT_EQ(Inflate(ReadFile(path)).text, all.text);
}

TEST(GzipWriterTest, CloseKeepsEveryRunHandedOverAndCutsNone) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("out.gz");
  auto [writer, err] = vigil::GzipWriter::Create(path);
  ASSERT_FALSE(err) << err.message();
  constexpr int kLinesPerRun = 3;
  const std::string filler(200, 'x');
  std::atomic<int> handedOver{0};
  std::thread producer([&, w = writer.get()] {
    std::string run;
    for (int i = 0; i < 20000; ++i) {
      for (int j = 0; j < kLinesPerRun; ++j) run += std::to_string(i * kLinesPerRun + j) + filler + "\n";
      w->WriteLines(run);
      handedOver.store(i + 1);
    }
  });
  while (handedOver.load() < 100) std::this_thread::yield();
  const int before = handedOver.load();
  writer->Close();
  producer.join();

  Inflated all = Inflate(ReadFile(path));
  ASSERT_TRUE(all.complete);
  size_t lines = 0;
  for (size_t start = 0; start < all.text.size(); ++lines) {
    const size_t end = all.text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(all.text.substr(start, end - start), std::to_string(lines) + filler);
    start = end + 1;
  }
  EXPECT_GE(lines, static_cast<size_t>(before) * kLinesPerRun);
  EXPECT_EQ(lines % kLinesPerRun, 0u);
}

TEST(GzipWriterTest, FileThatCannotBeCreatedIsAnError) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("missing/out.gz");
  auto [writer, err] = vigil::GzipWriter::Create(path);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(err.message(), "open " + path + ": no such file or directory");
}

}  // namespace
