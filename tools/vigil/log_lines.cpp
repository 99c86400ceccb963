/*
 * Builds log lines in memory and sends them out in batches. Info appends one finished line to
 * text_; WriteTo or Take then hands over the batch and empties text_, while the cached time header
 * carries over to the next batch. No lock guards this state, so threads sharing an instance must
 * take turns.
 */
#include "tools/vigil/log_lines.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "tools/common/line_writer.h"

namespace vigil {

namespace {

std::string_view BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

void LogLines::Info(const char* file, int line, std::string_view text) {
  if (!logging::Enabled(logging::LInfo)) return;
  // "YYYY/MM/DD HH:MM:SS " in local time, made once a second.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Compared with != rather than <, so a clock set back also renews the header.
  if (now != headerSecond_) {
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    header_.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    headerSecond_ = now;
  }
  text_ += header_;
  if (logging::ShowsPosition()) {
    text_ += BaseName(file);
    text_ += ':';
    text_ += std::to_string(line);
    text_ += ": ";
  }
  text_ += logging::kInfoPrefix;
  // An empty text still gets a space after the prefix.
  if (text.empty()) {
    text_ += ' ';
  } else {
    text_ += text;
  }
  if (text_.back() != '\n') text_ += '\n';
}

void LogLines::WriteTo(int fd) {
  Write(fd, text_);
  text_.clear();
}

std::string LogLines::Take() {
  std::string taken;
  taken.swap(text_);
  return taken;
}

// The search starts at index 4095, so a newline there gives a piece of exactly 4096 bytes. If the
// first newline is at 4999, the piece is that whole 5000-byte line.
void LogLines::Write(int fd, std::string_view lines) {
  while (!lines.empty()) {
    size_t end = lines.size();
    if (end > kAtomicWrite) {
      // The last line end within the limit, or the end of an overlong line.
      end = lines.rfind('\n', kAtomicWrite - 1);
      end = end == std::string_view::npos ? lines.find('\n', kAtomicWrite) : end;
      end = end == std::string_view::npos ? lines.size() : end + 1;
    }
    tools::WriteAll(fd, lines.substr(0, end));
    lines.remove_prefix(end);
  }
}

}  // namespace vigil
