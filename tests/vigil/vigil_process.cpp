/*
 * Starts child programs for the tests and turns what they write into values a test can compare.
 * VigilProcess sends the child's output and error to two files and reads them anew on each query;
 * its waits poll those files, or the child's state, through Eventually. RunToEnd instead takes
 * standard output through a pipe and blocks until the child ends. Both start the child through
 * Spawn and encode its end with StatusOf. A child may be reaped only once, so VigilProcess keeps
 * the status it got, and its destructor relies on that.
 */
#include "tests/vigil/vigil_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vigiltest {

namespace {

std::string ReadAll(const std::string& path) {
  // A file that cannot be opened reads as empty text, so polling callers simply try again.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The environment with TZ replaced.
std::vector<std::string> EnvironmentInUTC() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited TZ is left out, as with two entries it would be unclear which one the child
    // obeys.
    if (std::strncmp(*e, "TZ=", 3) != 0) env.emplace_back(*e);
  }
  env.emplace_back("TZ=UTC");
  return env;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged while the
// result is in use. The closing null is what exec-style calls need to find the end.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Spawns argv with standard output and error redirected to files (or a
// pipe's write end for output when outFd >= 0).
pid_t Spawn(std::vector<std::string> argv, const std::string& outPath, const std::string& errPath, int outFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // The duplicate at descriptor 1 does not inherit close-on-exec, so it survives into the
    // program while the pipe's own descriptors are closed there.
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env = EnvironmentInUTC();
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  // The test process may have signals blocked in its threads; the child
  // starts with none blocked, as from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno, hence strerror(rc) below.
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
int StatusOf(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// Keeps the output file names distinct when one test process starts several children in the same
// folder.
std::atomic<int> gSerial{0};

}  // namespace

std::vector<EventLine> EventLines(const std::string& err) {
  // The pattern demands the final newline, so a line still being written is passed over until it
  // is whole.
  static const std::regex kLine(
      R"(INFO - EventID:(-?\d+) Time: ([^\n]*) EventRecordID: (-?\d+), ChunkCount: (\d+)\n)");
  std::vector<EventLine> out;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), kLine); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    out.push_back(EventLine{std::stoll(m[1]), m[2], std::stoll(m[3]), std::stoll(m[4])});
  }
  return out;
}

std::vector<int64_t> RecordIds(const std::vector<EventLine>& lines) {
  std::vector<int64_t> out;
  for (const auto& l : lines) out.push_back(l.recordId);
  return out;
}

// Both ends are included: Range(26, 35) holds ten numbers. It is empty when first is greater than
// last.
std::vector<int64_t> Range(int64_t first, int64_t last) {
  std::vector<int64_t> out;
  for (int64_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

std::vector<int64_t> Concat(std::initializer_list<std::vector<int64_t>> parts) {
  std::vector<int64_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Tested before the clock, so the condition is tried at least once even with a zero deadline.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

VigilProcess::VigilProcess(const std::vector<std::string>& args, const std::string& dir) {
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(gSerial++);
  outPath_ = dir + "/vigil-" + tag + ".out";
  errPath_ = dir + "/vigil-" + tag + ".err";
  std::vector<std::string> argv{VIGIL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = Spawn(argv, outPath_, errPath_, -1);
}

VigilProcess::~VigilProcess() {
  // A stored status means the child has been reaped and its pid may belong to another process, so
  // it must not be signalled. Otherwise the wait after the kill keeps a zombie from remaining.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
}

std::string VigilProcess::Out() const { return ReadAll(outPath_); }
std::string VigilProcess::Err() const { return ReadAll(errPath_); }

int VigilProcess::Passes() const {
  static const std::regex kPass(R"(Monitoring pass (\d+):)");
  const std::string err = Err();
  int last = 0;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), kPass); it != std::sregex_iterator(); ++it) {
    // Takes the number printed in the last matching line rather than counting lines; 0 when there
    // is none yet.
    last = std::stoi((*it)[1]);
  }
  return last;
}

bool VigilProcess::WaitForPass(int n) {
  return Eventually([&] { return Passes() >= n; });
}

// The target is fixed at the call: if pass 4 is the last one seen, this waits for 5.
bool VigilProcess::WaitForNextPass() { return WaitForPass(Passes() + 1); }

bool VigilProcess::WaitForRecord(int64_t recordId) {
  return Eventually([&] {
    for (const auto& l : EventLines(Err())) {
      if (l.recordId == recordId) return true;
    }
    return false;
  });
}

void VigilProcess::Signal(int sig) { ::kill(pid_, sig); }

std::optional<int> VigilProcess::Wait(std::chrono::milliseconds deadline) {
  // A second waitpid on a reaped child would fail, so the first result is kept and returned from
  // then on.
  if (status_) return status_;
  Eventually(
      [&] {
        int st = 0;
        // WNOHANG returns 0 while the child runs, which lets the deadline take effect. If it
        // passes, the result is empty and the child keeps running.
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) status_ = StatusOf(st);
        return status_.has_value();
      },
      deadline);
  return status_;
}

TempDir::TempDir() {
  // Must be a writable array, because mkdtemp puts the chosen name in place of the X's.
  char tmpl[] = "/tmp/vigil-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code form reports failure without throwing, as a destructor should not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Finished RunToEnd(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = Spawn(argv, "", "/dev/null", fds[1]);
  ::close(fds[1]);
  Finished result;
  char buf[65536];
  // Reads to end of file before waiting for the child, which would otherwise block forever on a
  // full pipe. End of file comes only because the parent's own write end was closed above.
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  result.status = StatusOf(st);
  return result;
}

}  // namespace vigiltest
