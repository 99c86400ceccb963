// Buffered output of whole lines to a file descriptor: many lines go out in
// few writes, and a line is never split between two writes of different
// lines' owners. On a terminal every line is written at once.
#pragma once

#include <string>
#include <string_view>

namespace tools {

class LineWriter {
 public:
  explicit LineWriter(int fd, size_t capacity = 1 << 16);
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
  int fd_;
  size_t capacity_;
  bool eachLine_;
  std::string buf_;
};

// Writes all of data to fd, retrying short writes; errors are ignored.
void WriteAll(int fd, std::string_view data);

}  // namespace tools
