#include "tools/common/line_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "errors/error.h"
#include "log/log.h"

namespace tools {

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // An output left non-blocking by whoever opened it: wait for room.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

LineWriter::LineWriter(int fd, size_t capacity)
    : LineWriter(fd, fd == 1 ? std::string("/dev/stdout") : "/dev/fd/" + std::to_string(fd), capacity) {}

LineWriter::LineWriter(int fd, std::string name, size_t capacity)
    : fd_(fd), name_(std::move(name)), capacity_(capacity), eachLine_(isatty(fd) == 1) {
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
  if (const int errnum = WriteAll(fd_, lines)) Fail(errnum);
}

void LineWriter::Flush() {
  if (buf_.empty()) return;
  if (const int errnum = WriteAll(fd_, buf_)) Fail(errnum);
  buf_.clear();
}

void LineWriter::Fail(int errnum) const {
  if (errnum == EPIPE) {
    // Where the pipe signal is ignored the write reports the closed pipe
    // instead: end as the signal would have.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);
  }
  // "write /dev/stdout: no space left on device", the way the platform
  // words it.
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  LogErrorAndExit(errors::Error::New("write " + name_ + ": " + text), 1);
}

}  // namespace tools
