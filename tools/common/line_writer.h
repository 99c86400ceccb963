// Buffered output of whole lines to a file descriptor: many lines go out in
// few writes, and a line is never split between two writes of different
// lines' owners. On a terminal every line is written at once.
//
// A write that fails ends the process: output that cannot be written is
// lost, and a run must not look complete when it is not. A closed pipe (the
// reader has all it wanted, as `| head` does) ends it quietly, the way the
// pipe signal does; any other failure (a full disk, an I/O error) writes one
// error line naming the output and ends it with status 1.
#pragma once

#include <string>
#include <string_view>

namespace tools {

class LineWriter {
 public:
  // `name` is what the error line calls the output; by default
  // "/dev/stdout" for file descriptor 1 and "/dev/fd/N" for the others.
  explicit LineWriter(int fd, size_t capacity = 1 << 16);
  LineWriter(int fd, std::string name, size_t capacity = 1 << 16);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // The buffer to append one line to; call EndLine() once it is complete.
  std::string& line() { return buf_; }
  void EndLine();
  void Write(std::string_view line) {
    buf_.append(line);
    EndLine();
  }
  // Whole lines, many at once: written straight out, after what is
  // buffered, when they would fill the buffer by themselves.
  void WriteLines(std::string_view lines);
  void Flush();

 private:
  [[noreturn]] void Fail(int errnum) const;

  int fd_;
  std::string name_;
  size_t capacity_;
  bool eachLine_;
  std::string buf_;
};

// Writes all of data to fd, retrying short and interrupted writes (and
// waiting for room on a non-blocking fd). Returns 0, or the errno of the
// write that failed (the rest is not written).
int WriteAll(int fd, std::string_view data);

}  // namespace tools
