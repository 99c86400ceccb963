// A lock for short turns taken by many threads at once, and the condition
// that its holders wait on.
//
// The chunk stream's threads take one lock once per chunk, for a few
// hundred nanoseconds, and the stores that decoding threads share (kept
// definitions, render plans) are looked up many times a chunk while the
// threads first meet a log's shapes, for less. A plain mutex puts a thread that finds it taken to
// sleep at once, and the holder must wake it when it lets go: on a virtual
// machine each such sleep and wake costs tens of microseconds, a good part
// of a chunk's decoding, and with every processor decoding they happen
// thousands of times a run. A thread that finds this lock taken tries
// again for a while first (the system library's adaptive mutex), and so
// mostly gets it before it would have fallen asleep.
#pragma once

#include <pthread.h>

#include <mutex>

namespace evtx {

class SpinningMutex {
 public:
  SpinningMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&mu_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~SpinningMutex() { pthread_mutex_destroy(&mu_); }
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;

  void lock() { pthread_mutex_lock(&mu_); }
  void unlock() { pthread_mutex_unlock(&mu_); }
  bool try_lock() { return pthread_mutex_trylock(&mu_) == 0; }
  pthread_mutex_t* native_handle() { return &mu_; }

 private:
  pthread_mutex_t mu_;
};

// Waits with a SpinningMutex held, as std::condition_variable does with a
// std::mutex.
class SpinningCondition {
 public:
  SpinningCondition() { pthread_cond_init(&cond_, nullptr); }
  ~SpinningCondition() { pthread_cond_destroy(&cond_); }
  SpinningCondition(const SpinningCondition&) = delete;
  SpinningCondition& operator=(const SpinningCondition&) = delete;

  // May return without a notification, as any condition wait may.
  void wait(std::unique_lock<SpinningMutex>& lock) { pthread_cond_wait(&cond_, lock.mutex()->native_handle()); }
  void notify_one() { pthread_cond_signal(&cond_); }
  void notify_all() { pthread_cond_broadcast(&cond_); }

 private:
  pthread_cond_t cond_;
};

}  // namespace evtx
