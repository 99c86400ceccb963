/*
 * Runs a program as a child process with its output sent to files, waits for it and hands back its
 * status and both texts; the rest handles temporary folders, file bytes and log lines. RunQuarry
 * goes through RunProgram, which keeps its capture files in a TempDir of its own and reads them
 * before that folder goes. A failed spawn comes back as a result, while a failed folder creation
 * throws.
 */
#include "tests/quarry/quarry_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern char** environ;

namespace quarrytest {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv) {
  TempDir io;
  const std::string outPath = io.File("stdout"), errPath = io.File("stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With /dev/null as standard input, a child that reads it gets end of file at once instead of
  // waiting on a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call. argv must not be empty, as
  // args[0] is the path to run.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  RunResult res;
  // posix_spawn returns the error number itself. There is no child to wait for then, and status
  // keeps its -1.
  if (rc != 0) {
    res.err = "spawn failed";
    return res;
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  res.out = Slurp(outPath);
  res.err = Slurp(errPath);
  return res;
}

RunResult RunQuarry(const std::vector<std::string>& args) {
  std::vector<std::string> argv{QUARRY_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

TempDir::TempDir() {
  // mkdtemp overwrites the X characters in place, so it needs a writable string, which then holds
  // the real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarry-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteBytes(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string s = Slurp(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<int64_t> AnnouncedOffsets(const std::string& log) {
  static const std::regex kLine(R"(INFO - Parsing Chunk @ Offset: (\d+) \(0x([0-9a-f]{8,})\)$)");
  std::vector<int64_t> offsets;
  for (const std::string& line : Lines(log)) {
    std::smatch m;
    if (!std::regex_search(line, m, kLine)) continue;
    const int64_t offset = std::stoll(m[1].str());
    // Offset 4096, for example, must be printed with 00001000.
    EXPECT_EQ(m[2].str(), fmt::format("{:08x}", offset)) << line;
    offsets.push_back(offset);
  }
  return offsets;
}

size_t CountLogLines(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : Lines(log)) {
    // The length test comes first because the unsigned subtraction would wrap for a line shorter
    // than text.
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) ++n;
  }
  return n;
}

}  // namespace quarrytest
