/*
 * Starts the detached threads that run beside monitoring: a signal waiter, a timeout and periodic
 * tasks. Nothing joins or stops them, so whatever their callbacks refer to must live until the
 * process ends.
 */
#include "tools/vigil/tasks.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace vigil {

namespace {

sigset_t ShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockShutdownSignals() {
  const sigset_t set = ShutdownSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// sigwait needs these signals blocked, which the new thread inherits if BlockShutdownSignals ran
// first. After one signal the thread ends, and later ones stay pending without effect.
void StartSignalTask(std::function<void()> then) {
  std::thread([then = std::move(then)] {
    const sigset_t set = ShutdownSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    then();
  }).detach();
}

void StartTimeoutTask(std::chrono::nanoseconds duration, std::function<void()> then) {
  std::thread([duration, then = std::move(then)] {
    // The steady clock keeps changes of the system time from shifting the timeout. A duration of
    // 1.2 s is noticed at about 1.5 s; zero or less calls then at once.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < duration) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    then();
  }).detach();
}

void StartRepeatingTask(std::chrono::milliseconds period, std::function<void()> task) {
  std::thread([period, task = std::move(task)] {
    for (;;) {
      // Sleeping comes first, so the first call is one period after the start, and each cycle
      // lasts the period plus the task's own time.
      std::this_thread::sleep_for(period);
      task();
    }
  }).detach();
}

void StartDisplayTask(Stats& stats) {
  StartRepeatingTask(std::chrono::milliseconds(100), [&stats] { stats.DisplayStats(); });
}

}  // namespace vigil
