// The rule files named by the paths given to the loader: a file as it is,
// a folder's *.yml and *.yaml files found recursively, in byte order of
// their paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "detect/rules/rule_cache.h"
#include "errors/error.h"

namespace detect {

// A listed file's stamp, when the listing was asked to take it.
struct ListedStamp {
  FileStamp stamp;
  bool taken = false;  // false: the file could not be stamped
  // Left to be taken (FolderMemo::leaveStamps), from the open folder
  // `folder` when there is one (the file's name in it starts at `nameAt`
  // of its path), else by its path.
  bool later = false;
  int folder = -1;
  size_t nameAt = 0;
};

// The stamp `listed` says, taking it now when it was left.
bool TakeListedStamp(const std::string& path, const ListedStamp& listed, FileStamp* out);

// What the walks of the folders found last time, as the rule cache keeps
// it: each folder's stamp and the files in it. A folder whose stamp is what
// it was holds the entries it held (an entry added, removed or renamed
// changes its folder's modification time), so it is not read again: its
// files are those it had, stamped from the folder opened for the purpose.
// A walk that met what may change without its folder changing (a link
// named as a rule file, a folder refused to us, a folder changed a moment
// ago) is not kept.
class FolderMemo {
 public:
  // `known`: the memo of last time (empty: none); `nowNs`: the wall clock.
  FolderMemo(std::string_view known, int64_t nowNs);
  ~FolderMemo();
  FolderMemo(const FolderMemo&) = delete;
  FolderMemo& operator=(const FolderMemo&) = delete;

  // The memo of this listing, to be kept.
  std::string_view made() const { return sameAsKnown_ ? known_.substr(0, sameUpTo_) : std::string_view(made_); }
  bool changed() const { return !sameAsKnown_ || sameUpTo_ != known_.size(); }
  // Files of folders found as they were are not stamped but left, with
  // their folder kept open until the memo goes (for many processors to
  // stamp them).
  bool leaveStamps = false;
  // The folders kept open, for the caller to close once the stamps left
  // are all taken (hundreds of them: a thread with nothing else to do
  // may); the memo no longer closes them.
  std::vector<int> TakeFolders();

 private:
  friend struct FolderWalk;
  std::string_view known_;
  size_t knownAt_ = 0;  // where the next path's part of `known_` starts
  bool knownSound_ = true;
  int64_t nowNs_ = 0;
  // Mostly every folder is as it was, and the memo made is the one known:
  // until a part differs, it is the first `sameUpTo_` bytes of `known_`,
  // and only then copied to `made_`.
  bool sameAsKnown_ = true;
  size_t sameUpTo_ = 0;
  std::string made_;
  // Appends to the memo made.
  void AppendMade(std::string_view bytes);
  std::vector<int> open_;
};

// Appends the files of every path, the paths in the order given. A path
// that does not exist is an error naming it; folders that cannot be read
// on the way are `problems` (one line each, naming the folder). With
// `stamps`, each file's stamp is taken on the way, beside it (what
// StampFile would give, for less: the folder is open already). With
// `memo`, folders found as they were are not read again (see FolderMemo).
errors::Error ListRuleFiles(const std::vector<std::string>& paths, std::vector<std::string>* files,
                            std::vector<std::string>* problems, std::vector<ListedStamp>* stamps = nullptr,
                            FolderMemo* memo = nullptr);

}  // namespace detect
