// The monitor tool's background tasks besides monitoring itself.
#pragma once

#include <chrono>
#include <functional>

#include "tools/vigil/stats.h"

namespace vigil {

// Blocks the interrupt and termination signals in the calling thread and
// so in every thread it starts afterwards; call before starting any, so the
// signal task alone receives them.
void BlockShutdownSignals();

// Waits for the first interrupt or termination signal, then calls `then`.
void StartSignalTask(std::function<void()> then);

// Looks every 500 ms whether `duration` has passed since the start, then
// calls `then`: between 0 and 500 ms after the duration.
void StartTimeoutTask(std::chrono::nanoseconds duration, std::function<void()> then);

// Calls `task` every `period` for the rest of the run.
void StartRepeatingTask(std::chrono::milliseconds period, std::function<void()> task);

// Shows the live statistics line every 100 ms.
void StartDisplayTask(Stats& stats);

}  // namespace vigil
