// Running the real quarry binary and handling the files it reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarrytest {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs quarry with `args` (program name not included).
RunResult RunQuarry(const std::vector<std::string>& args);
// Runs any program; argv[0] is its path.
RunResult RunProgram(const std::vector<std::string>& argv);

// A fresh temporary folder, removed with its content by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, std::span<const uint8_t> bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// Lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// The offsets of the "Parsing Chunk @ Offset: D (0xH)" lines of a log, in
// order. A line whose hexadecimal form is not the decimal one padded to
// eight digits is reported as a test failure.
std::vector<int64_t> AnnouncedOffsets(const std::string& log);

// Number of log lines that end with `text`.
size_t CountLogLines(const std::string& log, const std::string& text);

}  // namespace quarrytest
