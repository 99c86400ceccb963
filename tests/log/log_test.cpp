/*
 * Checks the logger by the exact bytes it writes: level filtering, line layout, caller positions,
 * subjects, panic reports, held lines and exit. Level, output descriptor and position flag are
 * global to the process, so the fixture points the logger at a temporary file and resets all three
 * around each test. Tests log through the public calls, then read the file back with Captured()
 * and compare it with patterns. The exit tests run in a child process and send the log to stderr
 * instead, where gtest can match it.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The text this matches is 20 characters long, trailing space included; the subject test cuts the
// header off by that length.
const std::string kHeader = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// Captures the logger's output in a temporary file.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    logging::SetOutputFd(fileno(file_));
    logging::testhooks::HidePosition();
    logging::SetLogLevel(logging::LInfo);
  }
  void TearDown() override {
    // The logger is pointed away before the file is closed, or it would keep a descriptor that is
    // closed or already reused.
    logging::SetOutputFd(STDERR_FILENO);
    logging::testhooks::HidePosition();
    logging::SetLogLevel(logging::LInfo);
    std::fclose(file_);
  }

  // Returns everything written since the last Clear(). pread takes its own offset, so reading does
  // not move the position at which the logger writes next.
  std::string Captured() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(fileno(file_), buf, sizeof buf, at)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

  // Truncating alone leaves the write position where it was; the next line would land there and
  // the file would begin with a run of zero bytes.
  void Clear() {
    ASSERT_EQ(::ftruncate(fileno(file_), 0), 0);
    ASSERT_EQ(::lseek(fileno(file_), 0, SEEK_SET), 0);
  }

  FILE* file_ = nullptr;
};

// The whole text has to match, so an extra line or a missing final line feed fails too.
bool FullMatch(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// Read during this file's dynamic initialisation, before main and before any
// test changed the level.
const int64_t levelBeforeMain = logging::gLogLevel;

// The order in which source files initialise their globals is not fixed, so this is reliable only
// if gLogLevel has its value before dynamic initialisation starts.
TEST(LogStart, LevelIsInfoBeforeMain) { EXPECT_EQ(levelBeforeMain, logging::LInfo); }

TEST_F(LogTest, InfoLineHasLocalDateTimeAndPrefix) {
  const std::time_t before = std::time(nullptr);
  Infof("opened {} files", 3);
  const std::time_t after = std::time(nullptr);

  const std::string out = Captured();
  ASSERT_TRUE(FullMatch(out, kHeader + "INFO - opened 3 files\n")) << out;

  std::tm shown{};
  ASSERT_NE(strptime(out.c_str(), "%Y/%m/%d %H:%M:%S", &shown), nullptr);
  // -1 lets mktime work out whether daylight saving time applies; a fixed 0 could put the result
  // an hour off in summer.
  shown.tm_isdst = -1;
  const std::time_t when = std::mktime(&shown);
  EXPECT_GE(when, before - 1) << "header is not the local time: " << out;
  EXPECT_LE(when, after + 1) << "header is not the local time: " << out;
}

TEST_F(LogTest, LevelDecidesWhatIsShown) {
  struct Operation {
    const char* name;
    std::function<void()> call;
    const char* prefix;
    int64_t maxLevel;  // shown when the level is at most this
  };
  const errors::Error err = errors::Error::New("bad thing");
  // Warnings go silent together with info lines, and DontPanicf is the one call still shown at
  // LCritical. The panic prefixes run on into "\n #" to check that a stack frame follows the
  // message.
  const std::vector<Operation> operations = {
      {"Debugf", [] { Debugf("m{}", 1); }, "DEBUG - m1", logging::LDebug},
      {"LogDebug", [] { LogDebug(7); }, "DEBUG - 7", logging::LDebug},
      {"Infof", [] { Infof("m{}", 2); }, "INFO - m2", logging::LInfo},
      {"LogInfo", [] { LogInfo(std::string("text")); }, "INFO - text", logging::LInfo},
      {"Warnf", [] { Warnf("m{}", 8); }, "WARNING - m8", logging::LInfo},
      {"Errorf", [] { Errorf("m{}", 3); }, "ERROR - m3", logging::LError},
      {"LogError", [&] { LogError(err); }, "ERROR - bad thing", logging::LError},
      {"DebugDontPanicf", [] { DebugDontPanicf("m{}", 4); }, "PANIC - m4\n #", logging::LDebug},
      {"DebugDontPanic", [] { DebugDontPanic(5); }, "PANIC - 5\n #", logging::LDebug},
      {"DontPanicf", [] { DontPanicf("m{}", 6); }, "PANIC - m6\n #", logging::LCritical},
  };
  for (const int64_t level : {logging::LDebug, logging::LInfo, logging::LError, logging::LCritical}) {
    for (const auto& op : operations) {
      // Captured() returns all that has gathered, so each of the 40 pairs of level and call starts
      // from an empty file.
      Clear();
      logging::SetLogLevel(level);
      op.call();
      const std::string out = Captured();
      SCOPED_TRACE(std::string(op.name) + " at level " + std::to_string(level));
      if (level <= op.maxLevel) {
        EXPECT_TRUE(std::regex_search(out, std::regex("^" + kHeader))) << out;
        EXPECT_NE(out.find(op.prefix), std::string::npos) << out;
      } else {
        EXPECT_EQ(out, "");
      }
    }
  }
}

// A thread's subject comes first in its warning, error and panic lines,
// not in its debug and info lines, nor in other threads' lines; an inner
// subject stands in for the outer one until it ends.
TEST_F(LogTest, SubjectNamesWhatWarningsAndErrorsAreAbout) {
  logging::SetLogLevel(logging::LDebug);
  {
    const logging::LogSubject subject("logs/System.evtx");
    Debugf("d");
    Infof("i");
    Warnf("w");
    Errorf("e");
    DontPanicf("p");
    std::thread([] { Errorf("other thread"); }).join();
    {
      const logging::LogSubject inner("logs/Other.evtx");
      Errorf("inner");
    }
    // An empty subject hides the outer one instead of falling back to it, so "none" is logged
    // without "logs/System.evtx: ".
    const logging::LogSubject none("");
    Errorf("none");
  }
  Errorf("after");
  std::vector<std::string> firstLines;
  std::istringstream lines(Captured());
  for (std::string line; std::getline(lines, line);) {
    // The stack lines of the panic report carry no header and are skipped here.
    if (std::regex_search(line, std::regex("^" + kHeader))) firstLines.push_back(line.substr(20));
  }
  EXPECT_EQ(firstLines, (std::vector<std::string>{"DEBUG - d", "INFO - i", "WARNING - logs/System.evtx: w",
                                                  "ERROR - logs/System.evtx: e", "PANIC - logs/System.evtx: p",
                                                  "ERROR - other thread", "ERROR - logs/Other.evtx: inner",
                                                  "ERROR - none", "ERROR - after"}));
}

TEST_F(LogTest, SuppressedMessageIsNotFormatted) {
  // A function call would evaluate costly() before the level could be checked, so this holds only
  // while the log calls are macros that test the level first.
  int evaluations = 0;
  auto costly = [&] {
    ++evaluations;
    return 1;
  };
  Debugf("{}", costly());
  DebugDontPanicf("{}", costly());
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(Captured(), "");
}

TEST_F(LogTest, DebugFlagsAddCallerPosition) {
  logging::InitLogger(logging::LDebug);
  // The expected number is __LINE__ - 1 on the line below, so nothing, not even a comment, may
  // come between a log call and the line that records its number.
  Debugf("here");
  const int line = __LINE__ - 1;
  const errors::Error err = errors::Error::New("failed");
  LogError(err);
  const int errorLine = __LINE__ - 1;

  EXPECT_TRUE(FullMatch(Captured(), kHeader + "log_test\\.cpp:" + std::to_string(line) + ": DEBUG - here\n" +
                                        kHeader + "log_test\\.cpp:" + std::to_string(errorLine) +
                                        ": ERROR - failed\n"))
      << Captured();
}

TEST_F(LogTest, InitLoggerLevelAndPositionFlag) {
  struct Case {
    int64_t requested;
    int64_t level;
    bool position;
  };
  // Requests other than 1, 2, 4 and 8 fall back to level 2. The position is switched on by any
  // request of at most 1, so 0 and -7 give level 2 with positions, while 3 and 9 give level 2
  // without.
  const Case cases[] = {
      {1, 1, true}, {2, 2, false}, {4, 4, false}, {8, 8, false},
      {3, 2, false}, {0, 2, true}, {-7, 2, true}, {9, 2, false},
  };
  for (const auto& c : cases) {
    // InitLogger switches the position on but not off, so without this the first case would leave
    // it on for the second.
    logging::testhooks::HidePosition();
    logging::InitLogger(c.requested);
    EXPECT_EQ(logging::gLogLevel, c.level) << "requested " << c.requested;
    EXPECT_EQ(logging::ShowsPosition(), c.position) << "requested " << c.requested;
  }

  // Once on, the position stays on; SetLogLevel never touches it.
  logging::testhooks::HidePosition();
  logging::SetLogLevel(1);
  EXPECT_FALSE(logging::ShowsPosition());
  logging::InitLogger(1);
  logging::InitLogger(4);
  EXPECT_EQ(logging::gLogLevel, 4);
  EXPECT_TRUE(logging::ShowsPosition());
}

// A line feed already at the end is not doubled, an empty text becomes a single space, and a line
// feed inside the text stays, with no header on the second line.
TEST_F(LogTest, LineFeedAndEmptyText) {
  Infof("already ended\n");
  Infof("{}", "");
  Infof("two\nlines");
  EXPECT_TRUE(FullMatch(Captured(), kHeader + "INFO - already ended\n" + kHeader + "INFO -  \n" + kHeader +
                                        "INFO - two\nlines\n"))
      << Captured();
}

TEST_F(LogTest, PanicReportCarriesStackAndNoTrailingEmptyLine) {
  logging::SetLogLevel(logging::LCritical);
  DontPanicf("broken record at {}", 12);
  const std::string out = Captured();

  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);

  ASSERT_GE(lines.size(), 3u) << out;
  EXPECT_TRUE(FullMatch(lines[0], kHeader + "PANIC - broken record at 12")) << out;
  // In a report the first frame is set in by one space; StackText itself starts with "#0 " and no
  // space.
  EXPECT_EQ(lines[1].rfind(" #0 ", 0), 0u) << out;
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_FALSE(lines[i].empty()) << "line " << i << ": " << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(out.substr(out.size() - 2), "\n\n");
  // A mangled name would contain "logging10WritePanic", without the colons.
  EXPECT_NE(out.find("logging::WritePanic"), std::string::npos) << "frames are not demangled: " << out;
}

TEST_F(LogTest, StackTextEndsInLineFeed) {
  const std::string stack = logging::StackText();
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.back(), '\n');
  EXPECT_EQ(stack.rfind("#0 ", 0), 0u) << stack;
}

TEST_F(LogTest, LinesOfThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats a letter of its own, 'b' for thread 1, so a line made of two threads'
      // output shows a foreign letter or a wrong length. The pattern below reads one digit, which
      // limits kThreads to 10.
      const std::string payload(5000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) Infof("{} {}", t, payload);
    });
  }
  for (auto& th : threads) th.join();

  std::istringstream in(Captured());
  const std::regex line(kHeader + "INFO - ([0-9]) ([a-z]+)");
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << "line " << count << " is mixed";
    const char expected = static_cast<char>('a' + (m[1].str()[0] - '0'));
    ASSERT_EQ(m[2].length(), 5000);
    ASSERT_EQ(m[2].str().find_first_not_of(expected), std::string::npos) << "line " << count << " is mixed";
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// Keeps the lines it is given.
class Holder final : public logging::LineHolder {
 public:
  void Hold(std::string line) override { lines.push_back(std::move(line)); }
  std::vector<std::string> lines;
};

TEST_F(LogTest, HeldLinesAreWrittenLaterByAnotherThread) {
  Holder holder;
  std::thread([&holder] {
    // HoldLines returns the holder it replaces. Putting that one back ends the holding, so "third"
    // goes straight to the file.
    logging::LineHolder* before = logging::HoldLines(&holder);
    Errorf("first {}", 1);
    Infof("second");
    EXPECT_EQ(logging::HoldLines(before), &holder);
    Infof("third");
  }).join();
  // Only the calling thread's lines were held.
  const std::string written = Captured();
  EXPECT_TRUE(FullMatch(written, kHeader + "INFO - third\n")) << written;
  ASSERT_EQ(holder.lines.size(), 2u);
  EXPECT_TRUE(FullMatch(holder.lines[0], kHeader + "ERROR - first 1\n")) << holder.lines[0];
  Clear();
  // Held lines already have their header and line feed, so they must come out byte for byte,
  // without a second header.
  for (const std::string& line : holder.lines) logging::WriteHeldLine(line);
  EXPECT_EQ(Captured(), holder.lines[0] + holder.lines[1]);
}

// LogErrorAndExit ends the process at once: status 1 by default (a failure is
// never reported as success), the given status otherwise, and no clean-up
// action of the program runs.
class LogExitTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// Runs in the child process. Output goes to stderr because gtest matches the child's stderr, not
// the fixture's file. If the exit ran atexit handlers, "cleanup ran" would follow the log line and
// break the match. A negative status stands for the call without a status argument.
void ExitAfterRegisteringCleanup(int64_t level, int status) {
  logging::SetOutputFd(STDERR_FILENO);
  logging::SetLogLevel(level);
  std::atexit([] { (void)!::write(STDERR_FILENO, "cleanup ran", 11); });
  const errors::Error err = errors::Error::New("disk on fire");
  if (status < 0) {
    LogErrorAndExit(err);
  } else {
    LogErrorAndExit(err, status);
  }
}

TEST_F(LogExitTest, DefaultStatusIsOne) {
  EXPECT_EXIT(ExitAfterRegisteringCleanup(logging::LInfo, -1), ::testing::ExitedWithCode(1),
              ::testing::MatchesRegex("[0-9/]+ [0-9:]+ ERROR - disk on fire\n"));
}

TEST_F(LogExitTest, ExplicitStatusIsUsed) {
  EXPECT_EXIT(ExitAfterRegisteringCleanup(logging::LError, 3), ::testing::ExitedWithCode(3),
              ::testing::MatchesRegex("[0-9/]+ [0-9:]+ ERROR - disk on fire\n"));
  // An explicit 0 is passed on as it is. The pattern is tied to the end of the output, so text
  // from the clean-up action would still fail it.
  EXPECT_EXIT(ExitAfterRegisteringCleanup(logging::LInfo, 0), ::testing::ExitedWithCode(0),
              ::testing::ContainsRegex("ERROR - disk on fire\n$"));
}

// A line that was merely held would be lost with the process, so the exit has to write its line
// past the holder.
TEST_F(LogExitTest, LastLineIsWrittenEvenWhileLinesAreHeld) {
  auto exitWhileHolding = [] {
    static Holder holder;
    logging::SetOutputFd(STDERR_FILENO);
    logging::HoldLines(&holder);
    LogErrorAndExit(errors::Error::New("disk on fire"));
  };
  EXPECT_EXIT(exitWhileHolding(), ::testing::ExitedWithCode(1),
              ::testing::MatchesRegex("[0-9/]+ [0-9:]+ ERROR - disk on fire\n"));
}

// The level silences the message but not the failure: the status is still 1. Empty output also
// shows that the clean-up action did not run.
TEST_F(LogExitTest, CriticalLevelExitsSilently) {
  EXPECT_EXIT(ExitAfterRegisteringCleanup(logging::LCritical, -1), ::testing::ExitedWithCode(1),
              ::testing::Eq(std::string()));
}

}  // namespace
