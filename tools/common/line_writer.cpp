#include "tools/common/line_writer.h"

#include <unistd.h>

#include <cerrno>

namespace tools {

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

LineWriter::LineWriter(int fd, size_t capacity) : fd_(fd), capacity_(capacity), eachLine_(isatty(fd) == 1) {
  buf_.reserve(capacity + 4096);
}

LineWriter::~LineWriter() { Flush(); }

void LineWriter::EndLine() {
  if (eachLine_ || buf_.size() >= capacity_) Flush();
}

void LineWriter::WriteLines(std::string_view lines) {
  if (lines.size() < capacity_) {
    Write(lines);
    return;
  }
  Flush();
  WriteAll(fd_, lines);
}

void LineWriter::Flush() {
  if (buf_.empty()) return;
  WriteAll(fd_, buf_);
  buf_.clear();
}

}  // namespace tools
