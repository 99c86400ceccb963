// What every fuzz target shares: quiet logs, and the input as a file the
// library can open by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Only critical lines, and those (with the report-and-continue lines, which
// show at every level) go to /dev/null: the fuzzer's own output stays
// readable and no time is spent on the terminal.
void QuietLogs();

// The library hands work to detached threads; they end soon after their
// last result is taken. An object of this kind, made at the start of an
// input, waits (up to a second) at the end of the input until the threads
// started meanwhile are gone, so the leak check that follows never looks at
// a thread that is still tidying up.
class AwaitLibraryThreads {
 public:
  AwaitLibraryThreads();
  ~AwaitLibraryThreads();
  AwaitLibraryThreads(const AwaitLibraryThreads&) = delete;
  AwaitLibraryThreads& operator=(const AwaitLibraryThreads&) = delete;

 private:
  int before_;
};

// The bytes as an anonymous in-memory file, opened by path through
// /proc/self/fd. Closed when the object goes.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size);
  ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace fuzzing
