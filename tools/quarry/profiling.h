// CPU and heap profiles written with gperftools.
#pragma once

#include <string>

#include "errors/error.h"

namespace quarry {

// Starts CPU profiling into `path` (the file is created first).
errors::Error StartCPUProfile(const std::string& path);
void StopCPUProfile();

// Heap profiling must run from the start to see every allocation: unless
// tcmalloc is already the allocator, the program is started again from
// `argv` with it (so this is called before anything is written).
void StartHeapProfile(char** argv);
// Writes the heap profile into `path`.
errors::Error WriteHeapProfile(const std::string& path);

}  // namespace quarry
