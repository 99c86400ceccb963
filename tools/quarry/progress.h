// The progress display of a long run: one line on a terminal's standard
// error ("3/120 files, 45/2300 MB, 81234 events/s, 0:42 left"), drawn only
// once the run has taken more than a moment, redrawn a few times a second
// and cleared at the end. The driver reports what it has done; a thread of
// the display draws.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quarry {

struct ProgressFigures {
  size_t filesDone = 0;
  size_t filesTotal = 0;
  int64_t bytesDone = 0;
  int64_t bytesTotal = 0;
  uint64_t events = 0;
};

// The line for the figures after `seconds` of running, at most `width`
// characters.
std::string ProgressLine(const ProgressFigures& f, double seconds, size_t width);

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  // Nothing is drawn before this much time has passed...
  static constexpr std::chrono::milliseconds kQuietStart{1000};
  // ...nor more often than this.
  static constexpr std::chrono::milliseconds kRedrawEvery{250};

  // `draw` shows a line; `clear` removes it. Neither is called unless a
  // line is due (Tick).
  Progress(size_t filesTotal, int64_t bytesTotal, std::function<void(std::string_view)> draw,
           std::function<void()> clear, Clock::time_point start = Clock::now());

  // Reports of the driver's thread.
  void BeginFile(int64_t size);
  // How far into the current file the run is, from 0 to 1.
  void WithinFile(double fraction);
  void EndFile();
  void AddEvents(uint64_t n) { events_.store(events_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }

  // Draws the line when it is due at `now`; any thread, one at a time.
  void Tick(Clock::time_point now);
  // Removes the line if it was drawn.
  void Clear();

  ProgressFigures Figures() const;

 private:
  const size_t filesTotal_;
  const int64_t bytesTotal_;
  const std::function<void(std::string_view)> draw_;
  const std::function<void()> clear_;
  const Clock::time_point start_;
  Clock::time_point lastDraw_{};
  bool drawn_ = false;
  // Written by the driver's thread only.
  std::atomic<size_t> filesDone_{0};
  std::atomic<int64_t> bytesOfDoneFiles_{0};
  std::atomic<int64_t> currentSize_{0};
  std::atomic<int64_t> currentDone_{0};
  std::atomic<uint64_t> events_{0};
};

// Ticks a Progress from a thread of its own until destroyed, then clears
// the line.
class ProgressTicker {
 public:
  explicit ProgressTicker(Progress& progress);
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

 private:
  Progress& progress_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// The width of the terminal on `fd`, or 80 when it does not say.
size_t TerminalWidth(int fd);

}  // namespace quarry
