// Child processes for the forwarding tests: the program under test and the
// servers it talks to. Every wait is bounded; a child still running when its
// owner goes away is killed (by its own process id only).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace outtest {

using std::chrono::milliseconds;

struct RunResult {
  int status = -1;         // exit status, or 128 + signal
  bool timedOut = false;   // killed after the deadline
  milliseconds elapsed{0}; // from the start to the end of the child
  std::string out;
  std::string err;
};

class Child {
 public:
  // Starts argv (argv[0] is a path) with pipes on its three standard
  // streams; null when it cannot be started.
  static std::unique_ptr<Child> Start(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes to the child's standard input; false when it cannot.
  bool Write(const std::string& text);
  // Reads one line of standard output (without its line feed); false at the
  // end of output or after the limit.
  bool ReadLine(std::string* line, milliseconds limit);
  // Closes standard input, collects both outputs until the child ends and
  // returns its status; kills it when the limit passes first.
  RunResult Finish(milliseconds limit);

 private:
  Child() = default;
  void Kill();

  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point started_;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  bool reaped_ = false;
};

// Runs argv to its end, at most `limit`.
RunResult Run(const std::vector<std::string>& argv, milliseconds limit);

// Lines of a text, without line feeds.
std::vector<std::string> Lines(const std::string& text);
// The log lines of a text with their date and time header removed, so that
// each starts with its level prefix ("ERROR - ...").
std::vector<std::string> LogTexts(const std::string& text);

}  // namespace outtest
