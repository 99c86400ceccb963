/*
 * Starts a program with its three standard streams on pipes, feeds it the input while gathering
 * both outputs, then reaps it and turns its wait status into one number. The order matters: the
 * parent drops the child's pipe ends before it reads, and waits for the child only once both
 * outputs have ended. The other helpers give tests a scratch folder, whole-file reads and writes,
 * and line splitting.
 */
#include "tests/e2e/run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

RunResult Run(const std::vector<std::string>& argv, const std::string& input) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec removes the child's spare copies of the pipe ends; the dup2 targets 0, 1 and 2
  // stay open. Without it the child would hold a writer to its own standard input and never see it
  // end.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held these write ends, reads from the output pipes would never report end of
  // file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult res;
  // The status keeps its default of -1 here.
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    res.err = "spawn failed";
    return res;
  }
  size_t written = 0;
  if (input.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
  // Counts the output streams not yet at end of file; the loop ends on that, not on the child's
  // exit.
  int open = 2;
  char buf[65536];
  while (open > 0) {
    int n = poll(fds, inPipe[1] >= 0 ? 3 : 2, -1);
    if (n < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a finished stream keeps its slot. A hangup can leave
      // data unread, hence reading on until read returns 0.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        ssize_t got = read(fds[i].fd, buf, sizeof(buf));
        if (got <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(got));
        }
      }
    }
    if (inPipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 || written == input.size()) {
        close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
  }
  // The child may close both outputs before taking all its input; it must still see the input end
  // before the wait.
  if (inPipe[1] >= 0) close(inPipe[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  // Exit code 3 gives 3; death by signal 9 gives 137.
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return res;
}

TempDir::TempDir() {
  // mkdtemp writes the final name into this array, so it can't be a string literal.
  char tmpl[] = "/tmp/quarry-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// "a\n\nb\n" gives "a", "" and "b": inner empty lines count, a final line feed adds none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace e2e
