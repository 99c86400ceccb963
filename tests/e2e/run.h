// Runs a program as a child process and collects its output and status.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program path) with `input` on standard input.
RunResult Run(const std::vector<std::string>& argv, const std::string& input = "");

// A fresh temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

}  // namespace e2e
