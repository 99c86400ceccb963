#include "evtx/pipeline/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "log/log.h"

namespace evtx {

namespace {

constexpr uint32_t kFileChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kNameChanges = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR;

timespec ToTimespec(std::chrono::nanoseconds d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  return timespec{static_cast<time_t>(s.count()), static_cast<long>((d - s).count())};
}

}  // namespace

FileWatch::FileWatch(const std::string& path) : path_(path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    Debugf("Monitoring {}: no change notification ({}), looking at the file after each pause", path,
           std::strerror(errno));
    return;
  }
  folderWatch_ = ::inotify_add_watch(fd_, folder.c_str(), kNameChanges);
  if (folderWatch_ < 0) {
    Debugf("Monitoring {}: its folder cannot be watched ({})", path, std::strerror(errno));
  }
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWatch::Follow(const FileIdentity& open) {
  if (fd_ < 0 || (fileWatch_ >= 0 && open == watched_)) return;
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return;  // gone for now: the folder's watch tells when it is back
  const FileIdentity atPath{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  // Only the file the monitor reads is watched; another one at the path is
  // told of by the folder's watch until the monitor has taken it up.
  if (atPath != open) return;
  const int wd = ::inotify_add_watch(fd_, path_.c_str(), kFileChanges);
  if (wd < 0) return;
  if (fileWatch_ >= 0 && fileWatch_ != wd) ::inotify_rm_watch(fd_, fileWatch_);
  fileWatch_ = wd;
  watched_ = open;
}

bool FileWatch::Readable(std::chrono::nanoseconds timeout) const {
  pollfd p{fd_, POLLIN, 0};
  const timespec ts = ToTimespec(timeout);
  for (;;) {
    const int n = ::ppoll(&p, 1, &ts, nullptr);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

bool FileWatch::Drain() {
  alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + 256)];
  bool relevant = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return relevant;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        relevant = true;
      } else if (e->wd == fileWatch_ && fileWatch_ >= 0) {
        // The file gone for good takes its watch with it.
        if (e->mask & IN_IGNORED) fileWatch_ = -1;
        relevant = true;
      } else if (e->wd == folderWatch_ && e->len > 0 && name_ == e->name) {
        relevant = true;
      }
    }
  }
}

void FileWatch::Wait(std::chrono::nanoseconds pause, std::chrono::steady_clock::time_point earliest) {
  using Clock = std::chrono::steady_clock;
  if (pause <= std::chrono::nanoseconds::zero()) return;
  if (fd_ < 0) {
    std::this_thread::sleep_for(pause);
    return;
  }
  const Clock::time_point end = Clock::now() + pause;
  // Changes to other files of the folder are read and passed over.
  for (;;) {
    const auto left = end - Clock::now();
    if (left <= Clock::duration::zero() || !Readable(left)) return;
    if (Drain()) break;
  }
  // The rest of the burst, as long as it keeps coming and the pause
  // allows, and whatever comes before `earliest`: taken in, not waking.
  const Clock::time_point burstEnd = std::min(end, Clock::now() + kBurstLimit);
  const Clock::time_point holdUntil = std::min(end, earliest);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now < holdUntil) {
      if (Readable(holdUntil - now)) Drain();
      continue;
    }
    if (now >= burstEnd) return;
    if (!Readable(std::min<Clock::duration>(burstEnd - now, kQuiet))) return;
    Drain();
  }
}

}  // namespace evtx
