/*
 * Counts the files, bytes and events of a run and draws them as one status line from a thread of
 * its own. The working side reports through BeginFile, WithinFile and EndFile, which store into
 * atomics. The ticker's thread calls Tick, which reads them through Figures and draws when enough
 * time has passed. The drawing state has no lock, so Tick and Clear belong to that thread while
 * the ticker lives.
 */
#include "tools/quarry/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

namespace quarry {

namespace {

std::string Duration(double seconds) {
  // Rounds to the nearest second: 59.6 gives "1:00", and 3725 gives "1:02:05".
  const auto s = static_cast<int64_t>(seconds + 0.5);
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

constexpr double kMB = 1024.0 * 1024.0;

}  // namespace

std::string ProgressLine(const ProgressFigures& f, double seconds, size_t width) {
  std::string line = fmt::format("{}/{} files, {:.0f}/{:.0f} MB", f.filesDone, f.filesTotal,
                                 static_cast<double>(f.bytesDone) / kMB, static_cast<double>(f.bytesTotal) / kMB);
  if (seconds > 0) line += fmt::format(", {:.0f} events/s", static_cast<double>(f.events) / seconds);
  // These tests keep the rate above zero and the remainder from going negative. With 100 of 400 MB
  // done in 10 seconds, the rate is 10 MB/s and the line ends in "0:30 left".
  if (f.bytesDone > 0 && seconds > 0 && f.bytesTotal >= f.bytesDone) {
    const double rate = static_cast<double>(f.bytesDone) / seconds;
    line += ", " + Duration(static_cast<double>(f.bytesTotal - f.bytesDone) / rate) + " left";
  }
  // A line wider than the terminal would wrap, and the next drawing would
  // start on the wrong line.
  if (width > 0 && line.size() >= width) line.resize(width - 1);
  return line;
}

Progress::Progress(size_t filesTotal, int64_t bytesTotal, std::function<void(std::string_view)> draw,
                   std::function<void()> clear, Clock::time_point start)
    : filesTotal_(filesTotal), bytesTotal_(bytesTotal), draw_(std::move(draw)), clear_(std::move(clear)),
      start_(start) {}

void Progress::BeginFile(int64_t size) {
  currentSize_.store(size, std::memory_order_relaxed);
  currentDone_.store(0, std::memory_order_relaxed);
}

void Progress::WithinFile(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  const auto size = currentSize_.load(std::memory_order_relaxed);
  currentDone_.store(static_cast<int64_t>(fraction * static_cast<double>(size)), std::memory_order_relaxed);
}

void Progress::EndFile() {
  // A load and a store, not one atomic addition, so a single thread must make these calls. The
  // file's whole size counts, however far WithinFile had come.
  bytesOfDoneFiles_.store(bytesOfDoneFiles_.load(std::memory_order_relaxed) + currentSize_.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
  currentSize_.store(0, std::memory_order_relaxed);
  currentDone_.store(0, std::memory_order_relaxed);
  filesDone_.store(filesDone_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

ProgressFigures Progress::Figures() const {
  ProgressFigures f;
  f.filesTotal = filesTotal_;
  f.bytesTotal = bytesTotal_;
  f.filesDone = std::min(filesDone_.load(std::memory_order_relaxed), filesTotal_);
  // A reading between EndFile's stores can count the finished file twice; the cap keeps the sum
  // within the total.
  f.bytesDone = std::min(bytesOfDoneFiles_.load(std::memory_order_relaxed) + currentDone_.load(std::memory_order_relaxed),
                         bytesTotal_);
  f.events = events_.load(std::memory_order_relaxed);
  return f;
}

void Progress::Tick(Clock::time_point now) {
  if (now - start_ < kQuietStart) return;
  // The first drawing, or the first after Clear, does not wait for the interval.
  if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  draw_(ProgressLine(Figures(), seconds, TerminalWidth(STDERR_FILENO)));
  lastDraw_ = now;
  drawn_ = true;
}

void Progress::Clear() {
  if (drawn_) clear_();
  drawn_ = false;
}

ProgressTicker::ProgressTicker(Progress& progress) : progress_(progress) {
  // Started in the constructor's body, when all members the thread uses are built.
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      // The wait releases the mutex. Waking early does no harm, since Tick itself decides whether
      // a drawing is due.
      wake_.wait_for(lock, std::chrono::milliseconds(50));
      if (!stop_) progress_.Tick(Progress::Clock::now());
    }
    // Runs after the last Tick, so no drawing can follow it, and the destructor's join waits for
    // it.
    progress_.Clear();
  });
}

ProgressTicker::~ProgressTicker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the mutex, so the thread cannot miss it between its test and its wait.
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

size_t TerminalWidth(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  // Used when the descriptor is no terminal or reports no width.
  return 80;
}

}  // namespace quarry
