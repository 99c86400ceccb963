// Informational log lines gathered and written together: each line is
// exactly what the logger's Infof writes, header and all, but a run of
// lines costs one write instead of one each.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace vigil {

class LogLines {
 public:
  // Adds the line that Infof called at `file`:`line` would write for `text`
  // now, when the logger's level lets informational lines through.
  void Info(const char* file, int line, std::string_view text);
  // Writes the lines gathered so far to `fd` (see Write) and forgets them.
  void WriteTo(int fd);
  // The lines gathered so far, which are then forgotten.
  std::string Take();
  bool empty() const { return text_.empty(); }

  // Writes whole lines to `fd`, each write holding at most kAtomicWrite
  // bytes (unless one line is longer), so that on a pipe no line of another
  // thread's logging can land inside one of these.
  static void Write(int fd, std::string_view lines);

  // The most a pipe takes in one piece (POSIX PIPE_BUF on Linux).
  static constexpr size_t kAtomicWrite = 4096;

 private:
  std::string text_;
  // The logger's date and time header for the second `headerSecond_`.
  std::time_t headerSecond_ = -1;
  std::string header_;
};

}  // namespace vigil
