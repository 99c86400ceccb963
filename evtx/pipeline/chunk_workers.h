// The threads that decode chunks: a few that live as long as the process
// and take chunk tasks in the order given, so that a chunk costs no thread
// start and each worker keeps its warm allocator cache.
#pragma once

#include <functional>

namespace evtx {

// Runs the task on a chunk worker once one is free, tasks in the order
// given; there are MaxJobs workers, and at MaxJobs 1 none: the caller runs
// the task itself before returning. A task must not wait for a later task
// (the chunk tasks only fill queues large enough for all their events).
void RunChunkTask(std::function<void()> task);

}  // namespace evtx
