/*
 * Gives the fuzz targets a silenced logger, a wait for leftover threads based on counting the
 * process's entries in /proc, and the input bytes as an in-memory file with a path.
 */
#include "fuzz/support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <dirent.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>

#include "log/log.h"

namespace fuzzing {

void QuietLogs() {
  logging::SetLogLevel(logging::LCritical);
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  logging::SetOutputFd(fd);
}

namespace {

int ThreadCount() {
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    // Skips "." and ".."; each other entry is one thread, the calling one included.
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

}  // namespace

AwaitLibraryThreads::AwaitLibraryThreads() : before_(ThreadCount()) {}

AwaitLibraryThreads::~AwaitLibraryThreads() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (ThreadCount() > before_ && std::chrono::steady_clock::now() < until) ::sched_yield();
}

MemFile::MemFile(const uint8_t* data, size_t size) {
  fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    // A short write only advances done. An error or a zero return drops the file, so ok() turns
    // false and path() stays empty.
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    done += static_cast<size_t>(n);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::~MemFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace fuzzing
