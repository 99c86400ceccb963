// Wakes live monitoring as soon as the followed file changes, instead of at
// the end of each pause: the file itself is watched (written, closed after
// writing, its attributes changed, moved or deleted), and so is its folder
// for the file's name (created, moved to or from, deleted), through inotify.
// Where inotify is not to be had, or a file system does not report changes
// (network file systems), the pause still bounds each wait, as before.
#pragma once

#include <chrono>
#include <string>

#include "evtx/format/file.h"

namespace evtx {

class FileWatch {
 public:
  // Watches `path` and its folder; never fails: without inotify, Wait
  // sleeps the whole pause.
  explicit FileWatch(const std::string& path);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Whether changes can wake Wait early.
  bool Active() const { return fd_ >= 0; }

  // Keeps the watch on the file open as `open`, moving it once the path
  // names another file that the monitor has taken up.
  void Follow(const FileIdentity& open);

  // Returns once the file or its name has changed, or `pause` has passed,
  // whichever comes first; at once for a pause of zero or less. A burst of
  // changes (a writer's records, then its chunk header, then its file
  // header) is waited out and taken as one, up to kBurstLimit; and a change
  // does not end the wait before `earliest`, so that a log written without
  // a break is looked at a bounded number of times a second, each look
  // taking in more (the pause still ends it).
  void Wait(std::chrono::nanoseconds pause,
            std::chrono::steady_clock::time_point earliest = std::chrono::steady_clock::time_point::min());

  // How long the file must stay quiet before a burst counts as over, and
  // the most a burst may hold a wake-up back.
  static constexpr std::chrono::milliseconds kQuiet{2};
  static constexpr std::chrono::milliseconds kBurstLimit{10};

 private:
  // Reads every change queued; true when one concerns the followed file.
  bool Drain();
  // Whether a change comes within `timeout`.
  bool Readable(std::chrono::nanoseconds timeout) const;

  int fd_ = -1;
  int folderWatch_ = -1;
  int fileWatch_ = -1;
  FileIdentity watched_;
  std::string path_;
  std::string name_;  // the file's name in its folder
};

}  // namespace evtx
