/*
 * Writes, reads and checks the bookmark, and keeps the running one up to date. BookmarkText and
 * LoadBookmark are the two halves of one text format and must change together. MatchBookmark
 * decides whether a loaded position still applies to the log. During a run, Save and Advance both
 * go through SaveLocked under mu_, which rewrites the whole file by SaveBookmark until a save
 * fails.
 */
#include "tools/vigil/bookmark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "evtx/map/sable.h"
#include "evtx/pipeline/records.h"

namespace vigil {

namespace {

constexpr std::string_view kFirstLine = "vigil-bookmark 1";

// Takes the error number as an argument because a call made in between, such as close, may change
// errno.
errors::Error SysError(const char* op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return errors::Error::New(std::string(op) + " " + path + ": " + reason);
}

errors::Error Malformed(const std::string& file, const std::string& why) {
  return errors::Error::New("bookmark " + file + " cannot be used: " + why);
}

// Leaves *out untouched when it returns an error.
errors::Error ReadUnsigned(std::string_view text, uint64_t* out) {
  int64_t v = 0;
  if (errors::Error err = evtx::ParseInt64(text, &v)) return err;
  if (v < 0) return errors::Error::New("negative");
  *out = static_cast<uint64_t>(v);
  return {};
}

}  // namespace

std::string BookmarkText(const BookmarkRecord& r) {
  std::string out(kFirstLine);
  out += "\npath " + r.path;
  out += "\ndevice " + std::to_string(r.position.file.device);
  out += "\ninode " + std::to_string(r.position.file.inode);
  out += "\nrecord " + std::to_string(r.position.recordId);
  out += "\ntime ";
  evtx::AppendRFC3339Nano(out, r.position.time);
  // Both output lines are written or neither, which is what LoadBookmark demands.
  if (!r.output.empty()) {
    out += "\noutput " + r.output;
    out += "\noutput-length " + std::to_string(r.outputLength);
  }
  out += '\n';
  return out;
}

std::pair<std::optional<BookmarkRecord>, errors::Error> LoadBookmark(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {std::nullopt, {}};
    return {std::nullopt, SysError("open", file, errno)};
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int errnum = errno;
      ::close(fd);
      return {std::nullopt, SysError("read", file, errnum)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) return {std::nullopt, Malformed(file, "not a bookmark file")};
  BookmarkRecord r;
  // These flags tell a missing line from a value of zero, since record 0 is valid and means
  // nothing was delivered.
  bool hasDevice = false, hasInode = false, hasRecord = false, hasTime = false, hasLength = false;
  while (std::getline(in, line)) {
    // Only the first blank separates, so a path may contain more: "path /my logs/a.evtx" gives the
    // value "/my logs/a.evtx".
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return {std::nullopt, Malformed(file, "line without a value: " + line)};
    const std::string key = line.substr(0, blank);
    const std::string value = line.substr(blank + 1);
    errors::Error err;
    if (key == "path") {
      r.path = value;
    } else if (key == "device") {
      err = ReadUnsigned(value, &r.position.file.device);
      hasDevice = true;
    } else if (key == "inode") {
      err = ReadUnsigned(value, &r.position.file.inode);
      hasInode = true;
    } else if (key == "record") {
      err = evtx::ParseInt64(value, &r.position.recordId);
      hasRecord = true;
    } else if (key == "time") {
      err = evtx::ParseRFC3339(value, &r.position.time);
      hasTime = true;
    } else if (key == "output") {
      r.output = value;
    } else if (key == "output-length") {
      err = evtx::ParseInt64(value, &r.outputLength);
      hasLength = true;
    }
    // Other keys are left for later versions to add.
    if (err) return {std::nullopt, Malformed(file, "bad " + key + " " + value)};
  }
  // An output needs its length and a length needs its output: with "output" alone, empty() is
  // false and !hasLength is true, so the file is refused. A missing path is accepted.
  if (!hasDevice || !hasInode || !hasRecord || !hasTime || r.output.empty() != !hasLength) {
    return {std::nullopt, Malformed(file, "lines missing")};
  }
  return {std::move(r), {}};
}

// The temporary file lies beside the target because rename cannot cross file systems. One left by
// a failed save is truncated by the next.
errors::Error SaveBookmark(const std::string& file, const BookmarkRecord& record) {
  const std::string temporary = file + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SysError("open", temporary, errno);
  const std::string text = BookmarkText(record);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int errnum = errno;
      ::close(fd);
      return SysError("write", temporary, errnum);
    }
    // A write may take only part of the text; the loop goes on with the rest.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so this is checked before the old
  // bookmark is replaced.
  if (::close(fd) != 0) return SysError("write", temporary, errno);
  if (std::rename(temporary.c_str(), file.c_str()) != 0) return SysError("rename", temporary, errno);
  return {};
}

BookmarkMatch MatchBookmark(const Position& position, evtx::File& file) {
  if (file.Identity() != position.file) return BookmarkMatch::kOtherFile;
  // Nothing was delivered yet, so there is no record to compare.
  if (position.recordId <= 0) return BookmarkMatch::kSame;
  // Clearing starts the numbering again: a bookmark at 4711 in a log whose newest record is 120
  // means it was cleared.
  if (evtx::NewestRecordId(file) < position.recordId) return BookmarkMatch::kCleared;
  const evtx::SableMapPtr record = evtx::FindRecord(file, position.recordId);
  // A null record counts as overwritten, not as cleared. A record with the same number but another
  // time belongs to a log that was cleared and has grown past the position.
  if (record != nullptr && !(record->TimeCreated() == position.time)) return BookmarkMatch::kCleared;
  return BookmarkMatch::kSame;
}

// The caller holds mu_, also while failed_ runs, so that callback must not call Save, Advance or
// position, which would lock mu_ again. After the first failure, calls write nothing and return no
// error.
errors::Error Bookmark::SaveLocked() {
  if (broken_) return {};
  errors::Error err = SaveBookmark(file_, record_);
  if (err) {
    broken_ = true;
    if (failed_) failed_(err);
  }
  return err;
}

errors::Error Bookmark::Save() {
  std::lock_guard<std::mutex> lock(mu_);
  return SaveLocked();
}

void Bookmark::Advance(const Position& reached, int64_t outputLength) {
  std::lock_guard<std::mutex> lock(mu_);
  record_.position = reached;
  if (!record_.output.empty()) record_.outputLength = outputLength;
  // The result is dropped here; a failure reaches the owner through failed_.
  SaveLocked();
}

Position Bookmark::position() {
  std::lock_guard<std::mutex> lock(mu_);
  return record_.position;
}

}  // namespace vigil
