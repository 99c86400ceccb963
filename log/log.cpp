#include "log/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace logging {

int64_t gLogLevel = LInfo;

namespace {

std::atomic<bool> gShowPosition{false};
std::atomic<int> gOutputFd{STDERR_FILENO};
// Held for each write so lines of different threads never interleave.
std::mutex gWriteMutex;
// Whether a status line stands on the terminal's last line (under the lock).
bool gStatusShown = false;
constexpr std::string_view kClearLine = "\r\033[K";
// What this thread's warning, error and panic lines are about (see LogSubject).
thread_local std::string_view tSubject;
// Where the calling thread's lines go instead (see HoldLines).
thread_local LineHolder* tHolder = nullptr;

int64_t validLevel(int64_t requested) {
  switch (requested) {
    case LDebug:
    case LInfo:
    case LError:
    case LCritical:
      return requested;
    default:
      return LInfo;
  }
}

std::string_view baseName(const char* file) {
  if (file == nullptr) return "???";
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

// "YYYY/MM/DD HH:MM:SS " in local time.
void appendDateTime(std::string& out) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
}

// A failed write is ignored: logging never reports problems to its callers.
void writeLocked(int fd, std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void writeAll(std::string_view line) {
  std::lock_guard<std::mutex> lock(gWriteMutex);
  const int fd = gOutputFd.load(std::memory_order_relaxed);
  // A log line takes the status line's place; its owner draws it again.
  if (gStatusShown) {
    writeLocked(fd, kClearLine);
    gStatusShown = false;
  }
  writeLocked(fd, line);
}

}  // namespace

void ShowStatusLine(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  out += '\r';
  out += text;
  out += "\033[K";
  std::lock_guard<std::mutex> lock(gWriteMutex);
  writeLocked(gOutputFd.load(std::memory_order_relaxed), out);
  gStatusShown = true;
}

void ClearStatusLine() {
  std::lock_guard<std::mutex> lock(gWriteMutex);
  if (!gStatusShown) return;
  writeLocked(gOutputFd.load(std::memory_order_relaxed), kClearLine);
  gStatusShown = false;
}
LogSubject::LogSubject(std::string_view subject) : previous_(tSubject) { tSubject = subject; }
LogSubject::~LogSubject() { tSubject = previous_; }

void SetLogLevel(int64_t requested) { gLogLevel = validLevel(requested); }

void InitLogger(int64_t requested) {
  SetLogLevel(requested);
  // The test is on the requested value, not on the resulting level.
  if (requested <= LDebug) gShowPosition.store(true, std::memory_order_relaxed);
}

bool ShowsPosition() { return gShowPosition.load(std::memory_order_relaxed); }

void SetOutputFd(int fd) { gOutputFd.store(fd, std::memory_order_relaxed); }

void WriteLine(std::string_view prefix, const char* file, int line, std::string_view text) {
  std::string out;
  out.reserve(50 + prefix.size() + tSubject.size() + text.size());
  appendDateTime(out);
  if (ShowsPosition()) {
    out += baseName(file);
    out += ':';
    out += std::to_string(line);
    out += ": ";
  }
  out += prefix;
  if (!tSubject.empty() && prefix != kDebugPrefix && prefix != kInfoPrefix) {
    out += tSubject;
    out += ": ";
  }
  if (text.empty()) {
    out += ' ';
  } else {
    out += text;
  }
  if (out.back() != '\n') out += '\n';
  if (tHolder != nullptr) {
    tHolder->Hold(std::move(out));
    return;
  }
  writeAll(out);
}

LineHolder* HoldLines(LineHolder* holder) {
  LineHolder* before = tHolder;
  tHolder = holder;
  return before;
}

void WriteHeldLine(std::string_view line) { writeAll(line); }

void WritePanic(const char* file, int line, std::string_view text) {
  std::string report;
  report.reserve(text.size() + 1024);
  report += text;
  report += "\n ";
  report += StackText();
  WriteLine(kPanicPrefix, file, line, report);
}

void ExitWithError(const char* file, int line, const errors::Error& err, int status) {
  // The last line is written whatever the thread was holding back.
  HoldLines(nullptr);
  if (Enabled(LError)) WriteLine(kErrorPrefix, file, line, err.message());
  // Immediate end: callers' clean-up actions must not run.
  std::_Exit(status);
}

namespace testhooks {
void HidePosition() { gShowPosition.store(false, std::memory_order_relaxed); }
}  // namespace testhooks

}  // namespace logging
