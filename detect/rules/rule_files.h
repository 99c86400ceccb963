// The rule files named by the paths given to the loader: a file as it is,
// a folder's *.yml and *.yaml files found recursively, in byte order of
// their paths.
#pragma once

#include <string>
#include <vector>

#include "detect/rules/rule_cache.h"
#include "errors/error.h"

namespace detect {

// A listed file's stamp, when the listing was asked to take it.
struct ListedStamp {
  FileStamp stamp;
  bool taken = false;  // false: the file could not be stamped
};

// Appends the files of every path, the paths in the order given. A path
// that does not exist is an error naming it; folders that cannot be read
// on the way are `problems` (one line each, naming the folder). With
// `stamps`, each file's stamp is taken on the way, beside it (what
// StampFile would give, for less: the folder is open already).
errors::Error ListRuleFiles(const std::vector<std::string>& paths, std::vector<std::string>* files,
                            std::vector<std::string>* problems, std::vector<ListedStamp>* stamps = nullptr);

}  // namespace detect
