// Which processors a thread runs on.
//
// A producer and a consumer that take turns through a small queue wake each
// other once a turn. Where waking a thread on another processor is slow (a
// virtual machine's processors above all, where it costs several times a
// switch on the same processor), such a pair does better sharing one
// processor, while the threads that do the heavy work keep every processor
// of the process.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <functional>

namespace evtx {

// The processors this process could use when it started.
const cpu_set_t& ProcessorsAtStart();

// Keeps the calling thread, and the threads it starts meanwhile, on the
// processor it runs on, for the life of the object; then restores the
// thread's earlier set. Does nothing when the thread may use only one
// processor anyway, or when the system does not say where it runs.
class StayOnThisProcessor {
 public:
  StayOnThisProcessor();
  ~StayOnThisProcessor();
  StayOnThisProcessor(const StayOnThisProcessor&) = delete;
  StayOnThisProcessor& operator=(const StayOnThisProcessor&) = delete;

 private:
  bool moved_ = false;
  cpu_set_t before_;
};

// Lets the calling thread, and the threads it starts from now on, run on
// every processor of ProcessorsAtStart().
void UseAllProcessors();

// A thread that starts on another processor than the thread that makes it,
// where that one may use another: a new thread otherwise starts beside its
// maker and waits there for the scheduler to move it, which can take
// longer than the work it was made for. Once running it may use every
// processor its maker may. Joined when destroyed; where no thread can be
// made, `run` is not called.
class ThreadElsewhere {
 public:
  explicit ThreadElsewhere(std::function<void()> run);
  ~ThreadElsewhere();
  ThreadElsewhere(const ThreadElsewhere&) = delete;
  ThreadElsewhere& operator=(const ThreadElsewhere&) = delete;

  // Whether the thread was made (and so `run` is called).
  bool started() const { return started_; }

 private:
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace evtx
