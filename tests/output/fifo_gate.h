// A named pipe given to quarry as a file argument holds it between two
// files: opening it waits for a writer. A test lets quarry go on when it
// chooses, so that what happens between two files does not depend on how
// the processes are scheduled.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace outtest {

class FifoGate {
 public:
  FifoGate() {
    char dir[] = "/tmp/output_test.XXXXXX";
    dir_ = mkdtemp(dir) != nullptr ? dir : "";
    path_ = dir_ + "/gate.evtx";
    ok_ = !dir_.empty() && mkfifo(path_.c_str(), 0600) == 0;
  }
  ~FifoGate() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  FifoGate(const FifoGate&) = delete;
  FifoGate& operator=(const FifoGate&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // Opens and closes the writing end once the reader is there, so the
  // reader sees an empty file (which it reports as unreadable).
  bool Open(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::string dir_, path_;
  bool ok_ = false;
};

}  // namespace outtest
