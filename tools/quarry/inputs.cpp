#include "tools/quarry/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "evtx/core/processors.h"
#include "evtx/format/file.h"

namespace quarry {

namespace {

// "open PATH: no such file or directory", the way the platform words it.
errors::Error SysError(const char* op, const std::string& path, int errnum) {
  std::string text = std::strerror(errnum);
  // The cast matters: tolower is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return errors::Error::New(std::string(op) + " " + path + ": " + text);
}

// An .evtx entry of a folder: a regular file that opens, or a problem.
// Opening does not wait (a named pipe would wait for a writer otherwise).
Input CheckEntry(const std::string& path) {
  Input in;
  in.path = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    in.problem = SysError("open", path, errno);
    return in;
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer holds for the file that was opened
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    in.problem = SysError("stat", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    in.problem = errors::Error::New(path + ": not a regular file");
  } else {
    in.size = static_cast<int64_t>(st.st_size);
    in.regular = true;
  }
  ::close(fd);
  return in;
}

// CheckEntry of an entry the listing calls a regular file, without opening
// it: a file opened and closed on many threads at once makes them queue
// for the process's table of open files. What the file's status and its
// permission say settles the common case; anything else is left to
// CheckEntry, which then words the problem.
Input CheckRegularEntry(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
    return CheckEntry(path);
  }
  Input in;
  in.path = path;
  in.size = static_cast<int64_t>(st.st_size);
  in.regular = true;
  return in;
}

// Entries whose check (CheckEntry) is left for later are found with no
// problem, `regular` when the listing calls them regular files; `toCheck`
// gets their places in `out`.
void Walk(const std::string& folder, std::vector<Input>& out, std::vector<size_t>& toCheck) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    out.push_back(Input{folder, 0, false, SysError("open", folder, errno)});
    return;
  }
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) out.push_back(Input{folder, 0, false, SysError("read", folder, errno)});
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    // The link itself: folders are entered only when they are real ones.
    // The listing says what the entry is on most file systems; it is asked
    // of the entry only where it does not.
    bool folderEntry = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        if (HasEvtxExtension(name)) out.push_back(Input{path, 0, false, SysError("stat", path, errno)});
        continue;
      }
      folderEntry = S_ISDIR(st.st_mode);
    }
    if (folderEntry) {
      Walk(path, out, toCheck);
    } else if (HasEvtxExtension(name)) {
      toCheck.push_back(out.size());
      // Marked regular when the listing says so, for CheckEntries to check.
      out.push_back(Input{path, 0, entry->d_type == DT_REG, {}});
    }
  }
  ::closedir(dir);
}

// Entries checked by one thread at least: a thread made costs about as
// much as checking a few dozen.
constexpr size_t kChecksPerThread = 256;

// Checks the entries of `found` at the places `toCheck`, on as many threads
// as decode: a folder of thousands of small logs would otherwise wait for
// an open, a stat and a close of each before the first is read.
void CheckEntries(std::vector<Input>& found, const std::vector<size_t>& toCheck) {
  const size_t n = toCheck.size();
  const size_t threads =
      std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(1, evtx::MaxJobs)), n / kChecksPerThread));
  const auto checkPart = [&](size_t part) {
    for (size_t i = n * part / threads; i < n * (part + 1) / threads; ++i) {
      Input& in = found[toCheck[i]];
      in = in.regular ? CheckRegularEntry(in.path) : CheckEntry(in.path);
    }
  };
  std::vector<std::unique_ptr<evtx::ThreadElsewhere>> others;
  for (size_t part = 1; part < threads; ++part) {
    others.push_back(std::make_unique<evtx::ThreadElsewhere>([&checkPart, part] { checkPart(part); }));
    if (!others.back()->started()) checkPart(part);
  }
  checkPart(0);
}  // joined

}  // namespace

bool HasEvtxExtension(const std::string& name) {
  static constexpr char kExt[] = ".evtx";
  constexpr size_t n = sizeof(kExt) - 1;
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != kExt[i]) return false;
  }
  return true;
}

std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments, bool checkListedRegular) {
  std::vector<Input> inputs;
  for (const std::string& arg : arguments) {
    struct stat st {};
    const bool exists = ::stat(arg.c_str(), &st) == 0;
    if (!exists || !S_ISDIR(st.st_mode)) {
      const bool regular = exists && S_ISREG(st.st_mode);
      inputs.push_back(Input{arg, regular ? static_cast<int64_t>(st.st_size) : 0, regular, {}});
      continue;
    }
    std::vector<Input> found;
    std::vector<size_t> toCheck;
    Walk(arg, found, toCheck);
    if (!checkListedRegular) {
      toCheck.erase(std::remove_if(toCheck.begin(), toCheck.end(), [&found](size_t i) { return found[i].regular; }),
                    toCheck.end());
    }
    CheckEntries(found, toCheck);
    // Their places sorted, not the entries: moving an entry costs far more
    // than comparing two paths, and a folder may hold thousands.
    std::vector<uint32_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&found](uint32_t a, uint32_t b) { return found[a].path < found[b].path; });
    inputs.reserve(inputs.size() + found.size());
    for (uint32_t i : order) inputs.push_back(std::move(found[i]));
  }
  return inputs;
}

}  // namespace quarry
