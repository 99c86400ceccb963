// CPU and heap profiles written with gperftools.
#pragma once

#include <string>

#include "errors/error.h"

namespace quarry {

// Starts CPU profiling into `path` (the file is created first).
errors::Error StartCPUProfile(const std::string& path);
void StopCPUProfile();

// Heap profiling must run from the start to see every allocation.
void StartHeapProfile();
// Writes the heap profile into `path`.
errors::Error WriteHeapProfile(const std::string& path);

}  // namespace quarry
