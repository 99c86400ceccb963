// Helpers for checking that an operation waits. A short pause can only show
// that something has not happened yet; it never makes a correct run fail.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace datastructs_test {

inline void PauseForOtherThreads() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace datastructs_test
