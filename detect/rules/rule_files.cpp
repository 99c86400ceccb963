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

int64_t Ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

void ToStamp(const struct stat& st, FileStamp* out) {
  out->size = static_cast<uint64_t>(st.st_size);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->device = static_cast<uint64_t>(st.st_dev);
  out->modifiedNs = Ns(st.st_mtim);
  out->changedNs = Ns(st.st_ctim);
}

struct Found {
  std::vector<std::string> paths;
  std::vector<ListedStamp> stamps;  // beside `paths`, when stamping
  bool stamping = false;
};

std::string Why(int err) { return std::error_code(err, std::generic_category()).message(); }

// Lists the open folder `dir` (whose path, with a separator at its end, is
// `prefix`) and those below it, depth first; folders are entered, never
// links to them, and folders refused to us are passed over. False, with a
// problem, when the walk cannot go on.
bool Walk(DIR* dir, std::string& prefix, const std::string& root, Found* found,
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
        if (errno == EACCES) continue;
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
      const size_t length = prefix.size();
      prefix.append(name);
      prefix.push_back('/');
      bool goOn = Walk(subDir, prefix, root, found, problems);
      prefix.resize(length);
      ::closedir(subDir);
      if (!goOn) return false;
      continue;
    }
    if (!IsRuleFileName(name)) continue;
    // A link (or a name of unknown type) counts for what it leads to.
    ListedStamp stamp;
    if (!isFile || found->stamping) {
      struct stat st;
      if (::fstatat(fd, d->d_name, &st, 0) == 0) {
        if (!isFile && !S_ISREG(st.st_mode)) continue;
        ToStamp(st, &stamp.stamp);
        stamp.taken = true;
      } else if (!isFile) {
        continue;
      }
    }
    found->paths.push_back(prefix + std::string(name));
    if (found->stamping) found->stamps.push_back(stamp);
  }
}

void ListFolder(const std::string& folder, std::vector<std::string>* files, std::vector<std::string>* problems,
                std::vector<ListedStamp>* stamps) {
  Found found;
  found.stamping = stamps != nullptr;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    // A folder refused to us is passed over, as those below it are.
    if (err != EACCES) problems->push_back(folder + ": cannot be read: " + Why(err));
    return;
  }
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  Walk(dir, prefix, folder, &found, problems);
  ::closedir(dir);
  std::vector<size_t> order(found.paths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return found.paths[a] < found.paths[b]; });
  for (size_t i : order) {
    files->push_back(std::move(found.paths[i]));
    if (stamps != nullptr) stamps->push_back(found.stamps[i]);
  }
}

}  // namespace

errors::Error ListRuleFiles(const std::vector<std::string>& paths, std::vector<std::string>* files,
                            std::vector<std::string>* problems, std::vector<ListedStamp>* stamps) {
  for (const std::string& path : paths) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return errors::Error::New("rules path " + path + " does not exist");
    if (fs::is_directory(st)) {
      ListFolder(path, files, problems, stamps);
    } else {
      files->push_back(path);
      if (stamps != nullptr) {
        ListedStamp s;
        s.taken = StampFile(path, &s.stamp);
        stamps->push_back(s);
      }
    }
  }
  return {};
}

}  // namespace detect
