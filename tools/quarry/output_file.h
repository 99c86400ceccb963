// The file that -out names, which takes what would go to standard output.
#pragma once

#include <string>
#include <utility>

#include "errors/error.h"

namespace quarry {

// Creates the file (permission bits 0666 before the file-creation mask).
// An existing file is an error unless `overwrite`, which empties it.
// Returns the descriptor, or -1 and the error.
std::pair<int, errors::Error> OpenOutputFile(const std::string& path, bool overwrite);

}  // namespace quarry
