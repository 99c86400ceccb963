// Gathered log lines: byte for byte what the logger writes for the same
// message, and written in pieces that a pipe keeps whole.
#include "tools/vigil/log_lines.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log/log.h"

namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  // Reading at explicit offsets starts from the first byte, although writing left the shared file
  // position at the end.
  for (off_t at = 0; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Restores the logger's process-wide settings after each test.
class LogLinesTest : public ::testing::Test {
 protected:
  // Also needed when an assertion leaves a test early, with the logger still pointed at a
  // temporary file.
  void TearDown() override {
    logging::SetOutputFd(STDERR_FILENO);
    logging::testhooks::HidePosition();
    logging::SetLogLevel(logging::LInfo);
  }
};

TEST_F(LogLinesTest, LinesAreWhatInfofWrites) {
  struct Case {
    const char* name;
    int64_t level;
    bool position;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"line feed ends the text", logging::LInfo, false, "EventID:4624 Time: x EventRecordID: 7, ChunkCount: 2\n"},
      {"line feed added", logging::LInfo, false, "no line feed"},
      {"empty text becomes a blank", logging::LInfo, false, ""},
      {"source position shown", logging::LDebug, true, "with position\n"},
      {"level above informational", logging::LError, false, "not shown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings outlast a case, so the other branch has to hide the position again for the case
    // that follows the one showing it.
    if (c.position) {
      logging::InitLogger(c.level);
    } else {
      logging::testhooks::HidePosition();
      logging::SetLogLevel(c.level);
    }
    // The two outputs are made within the same second, or tried again.
    std::string fromLogger, gathered;
    for (int attempt = 0; attempt < 3; ++attempt) {
      FILE* loggerFile = std::tmpfile();
      FILE* gatheredFile = std::tmpfile();
      ASSERT_NE(loggerFile, nullptr);
      ASSERT_NE(gatheredFile, nullptr);
      logging::SetOutputFd(fileno(loggerFile));
      vigil::LogLines lines;
      // One source line, so both carry the same position.
      Infof("{}", c.text); lines.Info(__FILE__, __LINE__, c.text);
      lines.WriteTo(fileno(gatheredFile));
      EXPECT_TRUE(lines.empty());
      fromLogger = ReadAll(fileno(loggerFile));
      gathered = ReadAll(fileno(gatheredFile));
      std::fclose(loggerFile);
      std::fclose(gatheredFile);
      // The time stamp is at the front, so equal beginnings mean both lines were made in the same
      // second. Two empty outputs are equal as well, which ends the case with the higher level
      // after one attempt.
      if (fromLogger.substr(0, 20) == gathered.substr(0, 20)) break;
    }
    logging::SetOutputFd(STDERR_FILENO);
    EXPECT_EQ(gathered, fromLogger);
    // Equality alone would also hold if neither side had written anything; only a level above
    // LInfo may leave the output empty.
    EXPECT_EQ(fromLogger.empty(), c.level > logging::LInfo);
  }
}

TEST_F(LogLinesTest, WritesHoldWholeLinesWithinWhatAPipeKeepsWhole) {
  // Each write on a packet socket arrives as one packet.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  vigil::LogLines lines;
  // Lines of growing length, so that the ends of pieces do not fall at regular distances.
  for (int i = 0; i < 100; ++i) {
    const std::string text = "line " + std::to_string(i) + " " + std::string(static_cast<size_t>(i), 'x');
    lines.Info(__FILE__, __LINE__, text);
  }
  // Longer than one piece: written alone.
  lines.Info(__FILE__, __LINE__, std::string(vigil::LogLines::kAtomicWrite + 10, 'y'));
  lines.Info(__FILE__, __LINE__, "last");
  // Nothing reads until this returns, so all the packets have to fit in the socket's buffer.
  lines.WriteTo(fds[0]);
  ::close(fds[0]);

  std::string all;
  std::vector<std::string> pieces;
  std::vector<char> packet(1 << 16);
  // A packet larger than the buffer would lose its tail, hence the 64 KiB. With the sending end
  // closed, recv returns 0 once the queued packets are read.
  for (ssize_t n; (n = ::recv(fds[1], packet.data(), packet.size(), 0)) > 0;) {
    pieces.emplace_back(packet.data(), static_cast<size_t>(n));
    all += pieces.back();
  }
  ::close(fds[1]);

  auto countLines = [](const std::string& text) {
    size_t n = 0;
    for (char ch : text) n += ch == '\n';
    return n;
  };
  // 100 numbered lines, the long one and the last one.
  EXPECT_EQ(countLines(all), 102u);
  // At least one piece before the long line, the long line alone, and one after it.
  EXPECT_GE(pieces.size(), 3u);
  for (const std::string& piece : pieces) {
    EXPECT_EQ(piece.back(), '\n');
    // Only a line too long by itself, such as the one of kAtomicWrite + 10 letters, may exceed the
    // limit, and then nothing else shares its piece.
    EXPECT_TRUE(piece.size() <= vigil::LogLines::kAtomicWrite || countLines(piece) == 1) << piece.size();
  }
  EXPECT_NE(all.find("INFO - last\n"), std::string::npos);
}

}  // namespace
