/*
 * Runs a child process with pipes on its three standard streams and collects what it prints under
 * a deadline. Start makes the pipes and spawns; Write and ReadLine then talk to the running child,
 * and Finish closes its input, drains both outputs and reaps it. ReadLine and Finish share one
 * output buffer, so Finish returns only what ReadLine has not handed out. A descriptor of -1 means
 * closed, and reaped_ keeps the process from being waited for twice.
 */
#include "tests/output/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace outtest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as no limit at all.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Appends what is readable on fd to buf; closes fd at its end.
void Drain(int& fd, std::string& buf) {
  char chunk[65536];
  ssize_t n = read(fd, chunk, sizeof(chunk));
  if (n > 0) {
    buf.append(chunk, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    CloseFd(fd);
  }
}

}  // namespace

std::unique_ptr<Child> Child::Start(const std::vector<std::string>& argv) {
  // A child gone before its input was written must not end the test.
  static const bool ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child; the copies that dup2 puts on 0, 1 and
  // 2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(err, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held a write end of out or err, reading that pipe would not come to an end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return nullptr;
  }
  std::unique_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->started_ = Clock::now();
  child->in_ = in[1];
  child->out_ = out[0];
  child->err_ = err[0];
  return child;
}

Child::~Child() {
  CloseFd(in_);
  if (!reaped_) Finish(milliseconds(5000));
  CloseFd(out_);
  CloseFd(err_);
}

bool Child::Write(const std::string& text) {
  size_t done = 0;
  while (in_ >= 0 && done < text.size()) {
    const ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return in_ >= 0;
}

void Child::Kill() {
  // Once waitpid has reaped the child, its id may belong to another process.
  if (!reaped_ && pid_ > 0) kill(pid_, SIGKILL);
}

bool Child::ReadLine(std::string* line, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The buffer is searched before polling, since one read can bring several lines. An unfinished
    // last line stays there for Finish.
    size_t nl = outBuf_.find('\n');
    if (nl != std::string::npos) {
      *line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return true;
    }
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    int n = poll(&p, 1, MsLeft(deadline));
    if (n == 0) return false;
    if (n > 0) Drain(out_, outBuf_);
  }
}

RunResult Child::Finish(milliseconds limit) {
  RunResult res;
  CloseFd(in_);
  const auto deadline = Clock::now() + limit;
  while (out_ >= 0 || err_ >= 0) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int n = poll(fds, 2, MsLeft(deadline));
    if (n == 0) {
      res.timedOut = true;
      Kill();
      break;
    }
    if (n < 0) continue;
    // Any event leads to a read, because a pipe whose writer is gone may report POLLHUP alone, and
    // the read of zero bytes is what closes the descriptor. poll skips a descriptor already at -1.
    if (fds[0].revents != 0) Drain(out_, outBuf_);
    if (fds[1].revents != 0) Drain(err_, errBuf_);
  }
  if (!reaped_) {
    int st = 0;
    for (;;) {
      // After a kill in the loop above the wait may block; otherwise it returns at once, so that
      // the deadline still counts.
      pid_t got = waitpid(pid_, &st, res.timedOut ? 0 : WNOHANG);
      if (got == pid_) break;
      if (got < 0 && errno != EINTR) break;
      if (got == 0 && MsLeft(deadline) == 0) {
        // Outputs closed but still running: end it.
        res.timedOut = true;
        Kill();
      } else if (got == 0) {
        usleep(5000);
      }
    }
    reaped_ = true;
    res.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started_);
    // A child ended by SIGKILL, signal 9, gives 137.
    res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  res.out = std::move(outBuf_);
  res.err = std::move(errBuf_);
  outBuf_.clear();
  errBuf_.clear();
  return res;
}

RunResult Run(const std::vector<std::string>& argv, milliseconds limit) {
  auto child = Child::Start(argv);
  if (child == nullptr) return RunResult{};
  return child->Finish(limit);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // The last line may lack its line feed. A closing line feed adds no empty line, but two in a
    // row give one.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> LogTexts(const std::string& text) {
  // "YYYY/MM/DD HH:MM:SS " precedes the level prefix.
  constexpr size_t kHeader = 20;
  std::vector<std::string> texts;
  for (const std::string& line : Lines(text)) texts.push_back(line.size() >= kHeader ? line.substr(kHeader) : line);
  return texts;
}

}  // namespace outtest
