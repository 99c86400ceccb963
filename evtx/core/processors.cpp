#include "evtx/core/processors.h"

#include <pthread.h>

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
  if (moved_) pthread_setaffinity_np(pthread_self(), sizeof(before_), &before_);
}

void UseAllProcessors() {
  const cpu_set_t& all = ProcessorsAtStart();
  if (CPU_COUNT(&all) > 0) pthread_setaffinity_np(pthread_self(), sizeof(all), &all);
}

}  // namespace evtx
