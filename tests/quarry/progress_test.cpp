// The progress display: its line, when it is drawn, and that it is
// cleared only when it was drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/quarry/progress.h"

namespace {

using quarry::Progress;
using quarry::ProgressFigures;
using quarry::ProgressLine;
using namespace std::chrono_literals;

TEST(ProgressLine, ShowsFilesBytesRateAndTimeLeft) {
  ProgressFigures f;
  f.filesDone = 3;
  f.filesTotal = 120;
  f.bytesDone = 50 << 20;
  f.bytesTotal = 200 << 20;
  f.events = 80000;
  // A quarter done in 10 s: 30 s left.
  EXPECT_EQ(ProgressLine(f, 10, 200), "3/120 files, 50/200 MB, 8000 events/s, 0:30 left");
  f.bytesDone = 1 << 20;
  EXPECT_EQ(ProgressLine(f, 10, 200), "3/120 files, 1/200 MB, 8000 events/s, 33:10 left");
  f.bytesTotal = int64_t{5000} << 20;
  EXPECT_EQ(ProgressLine(f, 10, 200), "3/120 files, 1/5000 MB, 8000 events/s, 13:53:10 left");
  // Nothing read yet: no time left to tell.
  f.bytesDone = 0;
  EXPECT_EQ(ProgressLine(f, 10, 200), "3/120 files, 0/5000 MB, 8000 events/s");
  // Never as wide as the terminal, which would wrap it.
  EXPECT_EQ(ProgressLine(f, 10, 20), "3/120 files, 0/5000");
}

struct Screen {
  std::vector<std::string> drawn;
  int clears = 0;
};

Progress Make(Screen& screen, Progress::Clock::time_point start) {
  return Progress(
      4, 4000, [&screen](std::string_view line) { screen.drawn.emplace_back(line); }, [&screen] { ++screen.clears; },
      start);
}

TEST(Progress, QuietAtFirstThenAFewTimesASecond) {
  Screen screen;
  const auto t0 = Progress::Clock::time_point{} + 1h;
  Progress p = Make(screen, t0);
  p.BeginFile(1000);
  p.AddEvents(10);
  for (auto t = 0ms; t < Progress::kQuietStart; t += 50ms) p.Tick(t0 + t);
  EXPECT_TRUE(screen.drawn.empty());

  for (auto t = Progress::kQuietStart; t < Progress::kQuietStart + 1s; t += 10ms) p.Tick(t0 + t);
  EXPECT_EQ(screen.drawn.size(), 4u);

  p.WithinFile(0.5);
  p.EndFile();
  p.BeginFile(1000);
  p.WithinFile(2);  // past the end counts as the whole file
  const ProgressFigures f = p.Figures();
  EXPECT_EQ(f.filesDone, 1u);
  EXPECT_EQ(f.bytesDone, 2000);
  EXPECT_EQ(f.events, 10u);

  p.Clear();
  p.Clear();
  EXPECT_EQ(screen.clears, 1);
}

TEST(Progress, AShortRunDrawsAndClearsNothing) {
  Screen screen;
  const auto t0 = Progress::Clock::now();
  {
    Progress p = Make(screen, t0);
    quarry::ProgressTicker ticker(p);
    p.BeginFile(100);
    p.EndFile();
  }
  EXPECT_TRUE(screen.drawn.empty());
  EXPECT_EQ(screen.clears, 0);
}

}  // namespace
