/*
 * Sets the processor affinity of threads. StayOnThisProcessor narrows the calling thread to one
 * processor until it is destroyed, ThreadElsewhere starts a thread away from its maker's
 * processor, and UseAllProcessors widens the calling thread to the set kept by ProcessorsAtStart.
 * Where the current set cannot be read, affinity is left as it is.
 */
#include "evtx/core/processors.h"

#include <pthread.h>

#include <memory>
#include <utility>

namespace evtx {

namespace {

cpu_set_t ReadProcessorsAtStart() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) CPU_ZERO(&set);
  return set;
}

}  // namespace

const cpu_set_t& ProcessorsAtStart() {
  // Read once, on the first call and from the calling thread, so that call has to come before the
  // thread is narrowed.
  static const cpu_set_t set = ReadProcessorsAtStart();
  return set;
}

StayOnThisProcessor::StayOnThisProcessor() {
  CPU_ZERO(&before_);
  if (pthread_getaffinity_np(pthread_self(), sizeof(before_), &before_) != 0 || CPU_COUNT(&before_) < 2) return;
  const int here = sched_getcpu();
  if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &before_)) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  moved_ = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
}

StayOnThisProcessor::~StayOnThisProcessor() {
  // This acts on the calling thread, so the object must be destroyed on the thread that made it.
  if (moved_) pthread_setaffinity_np(pthread_self(), sizeof(before_), &before_);
}

namespace {

struct Start {
  std::function<void()> run;
  cpu_set_t all;
};

void* RunStart(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (CPU_COUNT(&start->all) > 0) pthread_setaffinity_np(pthread_self(), sizeof(start->all), &start->all);
  start->run();
  return nullptr;
}

}  // namespace

ThreadElsewhere::ThreadElsewhere(std::function<void()> run) {
  auto start = std::make_unique<Start>();
  start->run = std::move(run);
  CPU_ZERO(&start->all);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (pthread_getaffinity_np(pthread_self(), sizeof(start->all), &start->all) == 0 && CPU_COUNT(&start->all) > 1) {
    cpu_set_t others = start->all;
    const int here = sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE) CPU_CLR(here, &others);
    if (CPU_COUNT(&others) > 0) pthread_attr_setaffinity_np(&attr, sizeof(others), &others);
  } else {
    // An empty set tells RunStart to leave the affinity alone.
    CPU_ZERO(&start->all);
  }
  Start* handed = start.get();
  started_ = pthread_create(&thread_, &attr, RunStart, handed) == 0;
  // The second try drops the placement; no thread ran, so the Start is still unused.
  if (!started_) started_ = pthread_create(&thread_, nullptr, RunStart, handed) == 0;
  // RunStart frees the Start, perhaps before this line; release() only gives up the pointer.
  if (started_) start.release();
  pthread_attr_destroy(&attr);
}

ThreadElsewhere::~ThreadElsewhere() {
  if (started_) pthread_join(thread_, nullptr);
}

void UseAllProcessors() {
  const cpu_set_t& all = ProcessorsAtStart();
  if (CPU_COUNT(&all) > 0) pthread_setaffinity_np(pthread_self(), sizeof(all), &all);
}

}  // namespace evtx
