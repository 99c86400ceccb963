// The vigil program running as a child process while a test changes the
// file it follows; its standard output and error go to files that the test
// reads as they grow.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vigiltest {

using namespace std::chrono_literals;

// How long a test waits for something that should come within a pass or two.
inline constexpr std::chrono::milliseconds kDeadline = 10s;

// One per-event log line.
struct EventLine {
  int64_t eventId = 0;
  std::string time;
  int64_t recordId = 0;
  int64_t chunkCount = 0;
};

std::vector<EventLine> EventLines(const std::string& err);
std::vector<int64_t> RecordIds(const std::vector<EventLine>& lines);
// The numbers first..last.
std::vector<int64_t> Range(int64_t first, int64_t last);
std::vector<int64_t> Concat(std::initializer_list<std::vector<int64_t>> parts);

// Polls `ready` every few milliseconds until it holds or `deadline` passes.
bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds deadline = kDeadline);

class VigilProcess {
 public:
  // Starts vigil with `args` (without the program) in `dir`, with the local
  // time zone set to UTC.
  VigilProcess(const std::vector<std::string>& args, const std::string& dir);
  // Kills the process if it still runs.
  ~VigilProcess();
  VigilProcess(const VigilProcess&) = delete;
  VigilProcess& operator=(const VigilProcess&) = delete;

  std::string Out() const;
  std::string Err() const;

  // Number of monitoring passes finished so far (seen with -d only).
  int Passes() const;
  // Waits until pass `n` has finished.
  bool WaitForPass(int n);
  // Waits for the next pass to finish: the monitor then pauses before the
  // following pass, the moment for a test to change the file.
  bool WaitForNextPass();
  // Waits until an event line with this record identifier was written.
  bool WaitForRecord(int64_t recordId);

  void Signal(int sig);
  // The exit status once the process has ended, waiting up to `deadline`;
  // 128 + the signal number when a signal ended it.
  std::optional<int> Wait(std::chrono::milliseconds deadline = kDeadline);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_, errPath_;
};

// A fresh temporary folder, removed with its files by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a program to its end: exit status and standard output.
struct Finished {
  int status = -1;
  std::string out;
};
Finished RunToEnd(const std::vector<std::string>& argv);

}  // namespace vigiltest
