// Where a run of the monitor tool got to, kept in a small file so that the
// next run goes on from there after a stop or a crash.
//
// The file is text, one "key value" line each, in this order:
//
//   vigil-bookmark 1
//   path /logs/Security.evtx       the followed path, for people to read
//   device 2049                    the followed file: device and inode
//   inode 131075
//   record 4711                    the last record delivered; 0 for none
//   time 2024-01-01T00:01:18Z      that record's creation time
//   output /data/out.gz            with a gzip output file: its absolute path
//   output-length 123456           and how many of its bytes hold the
//                                  events delivered up to the record
//
// Every save replaces the file whole: written under a temporary name, then
// renamed over the old one, so a crash leaves either the old or the new.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "errors/error.h"
#include "evtx/core/utctime.h"
#include "evtx/format/file.h"

namespace vigil {

// How far delivery got in one file.
struct Position {
  evtx::FileIdentity file;
  int64_t recordId = 0;  // 0: nothing delivered from it yet
  evtx::UTCTime time;    // creation time of that record
};

struct BookmarkRecord {
  std::string path;  // the followed path, as given
  Position position;
  std::string output;         // absolute path of the gzip output file; empty for none
  int64_t outputLength = 0;   // bytes of it that hold the events delivered
};

// The record kept in `file`: none, without an error, when there is no such
// file; an error for a file that cannot be read or is not a bookmark.
std::pair<std::optional<BookmarkRecord>, errors::Error> LoadBookmark(const std::string& file);
// Replaces `file` by one holding `record`, atomically.
errors::Error SaveBookmark(const std::string& file, const BookmarkRecord& record);
// The text of the file.
std::string BookmarkText(const BookmarkRecord& record);

// Whether a bookmark's position lies in the log now at the followed path.
enum class BookmarkMatch {
  kSame,       // the same file, not cleared since: go on after the record
  kOtherFile,  // another file (the log was rotated, or deleted and created anew)
  kCleared,    // the same file, but the log was cleared since
};
// The file must be the same, and hold no fewer records than the position;
// the position's record, unless it has been overwritten since (a wrapped
// log), must be the same record, created at the same time.
BookmarkMatch MatchBookmark(const Position& position, evtx::File& file);

// The bookmark of a run: saved at start, then moved on as events reach the
// output.
class Bookmark {
 public:
  Bookmark(std::string file, BookmarkRecord start) : file_(std::move(file)), record_(std::move(start)) {}

  // Calls `failed` once, with the first error of saving, in the thread that
  // saves; after it the bookmark is no longer saved. Set before Save.
  void OnFailure(std::function<void(const errors::Error&)> failed) { failed_ = std::move(failed); }

  // Saves the record as it is.
  errors::Error Save();
  // The events up to `reached` are in the output, whose first
  // `outputLength` bytes hold them (ignored without a gzip output file):
  // saves that. The one way the bookmark moves on.
  void Advance(const Position& reached, int64_t outputLength);

  Position position();
  const std::string& file() const { return file_; }

 private:
  errors::Error SaveLocked();

  std::mutex mu_;
  const std::string file_;
  BookmarkRecord record_;
  bool broken_ = false;
  std::function<void(const errors::Error&)> failed_;
};

}  // namespace vigil
