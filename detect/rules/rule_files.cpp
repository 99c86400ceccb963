#include "detect/rules/rule_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <numeric>
#include <string_view>
#include <system_error>
#include <utility>

#include "detect/rules/rule_node_codec.h"

namespace detect {

namespace fs = std::filesystem;

namespace {

// A name ending in .yml or .yaml; a name's leading dot starts no extension
// (".yml" alone is a hidden file without one).
bool IsRuleFileName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot);
  return ext == ".yml" || ext == ".yaml";
}

bool StampOpen(int fd, FileStamp* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  StampFromStat(st, out);
  return true;
}

void AppendStamp(std::string* out, const FileStamp& s) {
  AppendFixed64(out, s.size);
  AppendFixed64(out, s.inode);
  AppendFixed64(out, s.device);
  AppendFixed64(out, static_cast<uint64_t>(s.modifiedNs));
  AppendFixed64(out, static_cast<uint64_t>(s.changedNs));
}

FileStamp ReadStamp(ByteReader& in) {
  FileStamp s;
  s.size = in.Fixed64();
  s.inode = in.Fixed64();
  s.device = in.Fixed64();
  s.modifiedNs = static_cast<int64_t>(in.Fixed64());
  s.changedNs = static_cast<int64_t>(in.Fixed64());
  return s;
}

struct FoundFolder {
  uint32_t parent = 0;
  std::string name;
  FileStamp stamp;
};

struct Found {
  std::vector<std::string> paths;
  std::vector<ListedStamp> stamps;  // beside `paths`, when stamping
  bool stamping = false;
  // For the memo: the folders met (the root first), and beside `paths`
  // each file's folder and where its name starts.
  bool memoing = false;
  bool memoable = true;
  int64_t nowNs = 0;
  std::vector<FoundFolder> folders;
  std::vector<uint32_t> fileFolder;
  std::vector<uint32_t> nameAt;

  // Notes the open folder `fd`; its index.
  uint32_t AddFolder(int fd, uint32_t parent, std::string_view name) {
    FoundFolder f{parent, std::string(name), {}};
    if (!StampOpen(fd, &f.stamp) || !StampSettled(f.stamp, nowNs)) memoable = false;
    folders.push_back(std::move(f));
    return static_cast<uint32_t>(folders.size() - 1);
  }
};

uint64_t Fixed64At(std::string_view bytes, size_t at) {
  ByteReader in(bytes.substr(at, 8));
  return in.Fixed64();
}

std::string Why(int err) { return std::error_code(err, std::generic_category()).message(); }

// Lists the open folder `dir` (whose path, with a separator at its end, is
// `prefix`; its index among the folders met is `folder`) and those below
// it, depth first; folders are entered, never links to them, and folders
// refused to us are passed over. False, with a problem, when the walk
// cannot go on.
bool Walk(DIR* dir, std::string& prefix, const std::string& root, uint32_t folder, Found* found,
          std::vector<std::string>* problems) {
  const int fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno == 0) return true;
      problems->push_back(root + ": cannot be read further: " + Why(errno));
      return false;
    }
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    bool isDir = d->d_type == DT_DIR;
    bool isFile = d->d_type == DT_REG;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        isDir = S_ISDIR(st.st_mode);
        isFile = S_ISREG(st.st_mode);
      }
    }
    if (isDir) {
      int sub = ::openat(fd, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == EACCES) {
          found->memoable = false;
          continue;
        }
        problems->push_back(root + ": cannot be read further: " + Why(errno));
        return false;
      }
      DIR* subDir = ::fdopendir(sub);
      if (subDir == nullptr) {
        int err = errno;
        ::close(sub);
        problems->push_back(root + ": cannot be read further: " + Why(err));
        return false;
      }
      const uint32_t index = found->memoing ? found->AddFolder(sub, folder, name) : 0;
      const size_t length = prefix.size();
      prefix.append(name);
      prefix.push_back('/');
      bool goOn = Walk(subDir, prefix, root, index, found, problems);
      prefix.resize(length);
      ::closedir(subDir);
      if (!goOn) return false;
      continue;
    }
    if (!IsRuleFileName(name)) continue;
    // A link (or a name of unknown type) counts for what it leads to, which
    // may change with its folder as it was.
    if (!isFile) found->memoable = false;
    ListedStamp stamp;
    if (!isFile || found->stamping) {
      struct stat st;
      if (::fstatat(fd, d->d_name, &st, 0) == 0) {
        if (!isFile && !S_ISREG(st.st_mode)) continue;
        StampFromStat(st, &stamp.stamp);
        stamp.taken = true;
      } else if (!isFile) {
        continue;
      }
    }
    found->paths.push_back(prefix + std::string(name));
    if (found->stamping) found->stamps.push_back(stamp);
    if (found->memoing) {
      found->fileFolder.push_back(folder);
      found->nameAt.push_back(static_cast<uint32_t>(prefix.size()));
    }
  }
}

std::string FolderPrefix(const std::string& folder) {
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  return prefix;
}

// Lists the folder anew; with `memo`, appends its part of the memo (what
// was found, or that it is not to be kept).
void ListFolder(const std::string& folder, std::vector<std::string>* files, std::vector<std::string>* problems,
                std::vector<ListedStamp>* stamps, FolderMemo* memo, int64_t nowNs, std::string* memoPart) {
  Found found;
  const bool leave = memo != nullptr && memo->leaveStamps;
  found.stamping = stamps != nullptr && !leave;
  found.memoing = memoPart != nullptr;
  found.nowNs = nowNs;
  const size_t problemsBefore = problems->size();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    // A folder refused to us is passed over, as those below it are.
    if (err != EACCES) problems->push_back(folder + ": cannot be read: " + Why(err));
    if (memoPart != nullptr) memoPart->push_back('\0');
    return;
  }
  if (found.memoing) found.AddFolder(fd, 0, "");
  std::string prefix = FolderPrefix(folder);
  Walk(dir, prefix, folder, 0, &found, problems);
  ::closedir(dir);
  std::vector<size_t> order(found.paths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return found.paths[a] < found.paths[b]; });
  const bool keep = found.memoing && found.memoable && problems->size() == problemsBefore;
  if (memoPart != nullptr) {
    memoPart->push_back(keep ? '\1' : '\0');
    if (keep) {
      AppendVarint(memoPart, found.folders.size());
      for (const FoundFolder& f : found.folders) {
        AppendVarint(memoPart, f.parent);
        AppendText(memoPart, f.name);
        AppendStamp(memoPart, f.stamp);
      }
      AppendVarint(memoPart, order.size());
      for (size_t i : order) {
        AppendVarint(memoPart, found.fileFolder[i]);
        AppendText(memoPart, std::string_view(found.paths[i]).substr(found.nameAt[i]));
      }
      AppendFixed64(memoPart, CacheChecksum(*memoPart));
    }
  }
  for (size_t i : order) {
    files->push_back(std::move(found.paths[i]));
    if (stamps == nullptr) continue;
    if (leave) {
      ListedStamp later;
      later.later = true;
      stamps->push_back(later);
    } else {
      stamps->push_back(found.stamps[i]);
    }
  }
}

}  // namespace

// Takes a folder's files from the memo, when its folders are as they were.
struct FolderWalk {
  // `in` is at the folder's part (after its path and mark); false, with
  // nothing out and every folder opened closed again, when a folder changed
  // (or the part is damaged).
  static bool Reuse(const std::string& root, ByteReader& in, std::vector<std::string>* files,
                    std::vector<ListedStamp>* stamps, FolderMemo* memo) {
    std::vector<int> fds;
    auto fail = [&fds] {
      for (int fd : fds) ::close(fd);
      return false;
    };
    const uint64_t folders = in.Varint();
    if (!in.ok() || folders == 0 || folders > in.Remaining()) return false;
    // Folders are kept open for the stamps left only up to a bound, well
    // within the descriptors a process may have; a larger tree is stamped
    // here and now.
    constexpr size_t kMostLeftOpen = 512;
    const bool leave = memo->leaveStamps && memo->open_.size() + folders <= kMostLeftOpen;
    fds.reserve(folders);
    std::vector<std::string> prefixes;
    prefixes.reserve(folders);
    std::string name;
    for (uint64_t k = 0; k < folders; k++) {
      const uint64_t parent = in.Varint();
      name.assign(in.Text());
      const FileStamp was = ReadStamp(in);
      if (!in.ok() || (k > 0 && parent >= k)) return fail();
      // Opened for a path only: nothing is read of the folder.
      int fd = k == 0 ? ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                      : ::openat(fds[parent], name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return fail();
      fds.push_back(fd);
      FileStamp now;
      if (!StampOpen(fd, &now) || !(now == was)) return fail();
      prefixes.push_back(k == 0 ? FolderPrefix(root) : prefixes[parent] + name + '/');
    }
    const uint64_t count = in.Varint();
    if (!in.ok() || count > in.Remaining()) return fail();
    std::vector<std::pair<uint32_t, std::string_view>> listed;
    listed.reserve(count);
    for (uint64_t i = 0; i < count; i++) {
      const uint64_t folder = in.Varint();
      std::string_view file = in.Text();
      if (!in.ok() || folder >= folders || file.empty()) return fail();
      listed.emplace_back(static_cast<uint32_t>(folder), file);
    }
    files->reserve(files->size() + listed.size());
    if (stamps != nullptr) stamps->reserve(stamps->size() + listed.size());
    for (const auto& [folder, file] : listed) {
      const std::string& prefix = prefixes[folder];
      std::string path;
      path.reserve(prefix.size() + file.size());
      path.append(prefix).append(file);
      files->push_back(std::move(path));
      if (stamps == nullptr) continue;
      ListedStamp stamp;
      if (leave) {
        stamp.later = true;
        stamp.folder = fds[folder];
        stamp.nameAt = prefix.size();
      } else {
        struct stat st;
        if (::fstatat(fds[folder], files->back().c_str() + prefix.size(), &st, 0) == 0) {
          StampFromStat(st, &stamp.stamp);
          stamp.taken = true;
        }
      }
      stamps->push_back(stamp);
    }
    if (leave) {
      memo->open_.insert(memo->open_.end(), fds.begin(), fds.end());
    } else {
      for (int fd : fds) ::close(fd);
    }
    return true;
  }

  // The folder `root`'s files: from the memo when it knows the folder as it
  // is, else listed anew; either way its part of this memo is appended.
  static void List(const std::string& root, std::vector<std::string>* files, std::vector<std::string>* problems,
                   std::vector<ListedStamp>* stamps, FolderMemo* memo) {
    if (memo->knownSound_ && memo->knownAt_ < memo->known_.size()) {
      const std::string_view rest = memo->known_.substr(memo->knownAt_);
      ByteReader in(rest);
      const std::string_view path = in.Text();
      const std::string_view part = in.Text();
      if (!in.ok() || path != root) {
        // Another set of paths: none of the rest is of use.
        memo->knownSound_ = false;
      } else {
        const size_t used = rest.size() - in.Remaining();
        memo->knownAt_ += used;
        // A kept part carries its own checksum: damage costs a reading.
        if (part.size() > 9 && part[0] == '\1' &&
            CacheChecksum(part.substr(0, part.size() - 8)) == Fixed64At(part, part.size() - 8)) {
          const size_t filesBefore = files->size();
          const size_t stampsBefore = stamps != nullptr ? stamps->size() : 0;
          ByteReader folder(part.substr(1, part.size() - 9));
          if (Reuse(root, folder, files, stamps, memo) && folder.AtEnd()) {
            memo->AppendMade(rest.substr(0, used));
            return;
          }
          files->resize(filesBefore);
          if (stamps != nullptr) stamps->resize(stampsBefore);
        }
      }
    }
    std::string part;
    ListFolder(root, files, problems, stamps, memo, memo->nowNs_, &part);
    std::string made;
    AppendText(&made, root);
    AppendText(&made, part);
    memo->AppendMade(made);
  }
};

FolderMemo::FolderMemo(std::string_view known, int64_t nowNs) : known_(known), nowNs_(nowNs) {}

void FolderMemo::AppendMade(std::string_view bytes) {
  if (sameAsKnown_) {
    // (A part taken from the memo known is its very bytes.)
    const bool same = bytes.data() == known_.data() + sameUpTo_ || known_.substr(sameUpTo_, bytes.size()) == bytes;
    if (same && bytes.size() <= known_.size() - sameUpTo_) {
      sameUpTo_ += bytes.size();
      return;
    }
    made_.assign(known_.substr(0, sameUpTo_));
    sameAsKnown_ = false;
  }
  made_.append(bytes);
}

FolderMemo::~FolderMemo() {
  for (int fd : open_) ::close(fd);
}

std::vector<int> FolderMemo::TakeFolders() { return std::exchange(open_, {}); }

bool TakeListedStamp(const std::string& path, const ListedStamp& listed, FileStamp* out) {
  if (!listed.later) {
    *out = listed.stamp;
    return listed.taken;
  }
  if (listed.folder < 0) return StampFile(path, out);
  struct stat st;
  if (::fstatat(listed.folder, path.c_str() + listed.nameAt, &st, 0) != 0) return false;
  StampFromStat(st, out);
  return true;
}

errors::Error ListRuleFiles(const std::vector<std::string>& paths, std::vector<std::string>* files,
                            std::vector<std::string>* problems, std::vector<ListedStamp>* stamps,
                            FolderMemo* memo) {
  for (const std::string& path : paths) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return errors::Error::New("rules path " + path + " does not exist");
    if (fs::is_directory(st)) {
      if (memo != nullptr) {
        FolderWalk::List(path, files, problems, stamps, memo);
      } else {
        ListFolder(path, files, problems, stamps, nullptr, 0, nullptr);
      }
    } else {
      files->push_back(path);
      if (stamps != nullptr) {
        ListedStamp s;
        if (memo != nullptr && memo->leaveStamps) {
          s.later = true;
        } else {
          s.taken = StampFile(path, &s.stamp);
        }
        stamps->push_back(s);
      }
    }
  }
  return {};
}

}  // namespace detect
