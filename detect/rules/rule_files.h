// The rule files named by the paths given to the loader: a file as it is,
// a folder's *.yml and *.yaml files found recursively, in byte order of
// their paths.
#pragma once

#include <string>
#include <vector>

#include "errors/error.h"

namespace detect {

// Appends the files of every path, the paths in the order given. A path
// that does not exist is an error naming it; folders that cannot be read
// on the way are `problems` (one line each, naming the folder).
errors::Error ListRuleFiles(const std::vector<std::string>& paths, std::vector<std::string>* files,
                            std::vector<std::string>* problems);

}  // namespace detect
