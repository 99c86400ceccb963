// The polling side of live monitoring: what is new in the followed log
// since the previous pass, each record once, and which file the log is.
//
// A chunk is known by its first record identifier, not by its place in the
// file, so a wrapped log's overwritten chunks are new chunks. Of a chunk
// that changes, only the records after the last one sent from it go out.
// The file is the one the path names: when the path comes to name another
// file, the old one is read a last time and the new one is followed from
// its start; when the log is cleared in place (the file shrinks, or its
// record identifiers start again below those already sent), it is followed
// from its start too.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "evtx/format/file.h"

namespace evtx {

class Follower {
 public:
  // Where delivery starts in the file as it is at the first pass.
  enum class Start {
    kAfterExisting,  // after the last record present then
    kFromOldest,     // with the oldest record present then
    kAfterRecord,    // after the record `after` (whether or not still present)
  };
  Follower(File& file, Start start, int64_t after = 0);

  // Re-reads the header of the file followed. False when there is no header
  // to go by this pass: the file is shorter than one, or it does not carry
  // the file signature (being written anew). A read error ends the process.
  bool ReadHeader();

  // Sends, through `send`, the chunks holding records not sent before, in
  // ascending first record number, each cut down to those records. Takes
  // the file the path names now, after a last look at the old one. Returns
  // the number of chunks sent; `send` returning false stops the pass.
  size_t Pass(const std::function<bool(ChunkPtr, const EventSource&)>& send);
  // Whether the last pass left something to look at again (a header not
  // believed on a first look, a chunk cut short or overwritten while it
  // was read): the file may not change again to say so.
  bool LookAgain() const { return lookAgain_; }
  // How many times the path has come to name another file that was taken up.
  uint64_t FilesTakenUp() const { return filesTakenUp_; }

 private:
  // What is known of one chunk.
  struct Tracked {
    int64_t headerLast = -1;  // its header's last record identifier as last looked at; -1: look again
    int64_t sentLast = 0;     // the last record identifier sent from it
    bool doubted = false;     // its header disagreed with its records at the last look
  };

  // One look at the file currently open.
  size_t Scan(const std::function<bool(ChunkPtr, const EventSource&)>& send);
  // Forgets everything sent: the next records are the new log's first.
  void Restart();
  // Reports what the log left behind took with it (`cause` a clear, a
  // rotation or a deletion): one line naming the last record delivered
  // from it and the records the last look counted that were not read.
  void ReportLeftBehind(MonitorLoss::Cause cause);
  void Lost(const MonitorLoss& loss) const;
  // Whether the path now names a file other than the one open.
  bool PathMovedOn(const FileIdentity& current) const;
  // Cuts the loaded chunk's record list down to the records after
  // `threshold` within [first, last], reporting jumps past the highest
  // record sent. Returns the last record kept, or `threshold` for none.
  int64_t KeepNewRecords(Chunk& chunk, int64_t first, int64_t last, int64_t threshold);

  File& file_;
  Start start_;
  // The file open, which an open descriptor's file never stops being.
  FileIdentity open_;
  bool started_ = false;  // the first scan has set where delivery starts
  int64_t floor_ = 0;     // records up to this one are never sent
  int64_t highest_ = 0;   // the highest record sent, or the floor
  bool highestKnown_ = false;  // a record past highest_ + 1 is a gap
  int64_t counted_ = 0;   // the highest record the headers of this log counted at the last look
  std::unordered_map<int64_t, Tracked> chunks_;  // by first record identifier
  bool headerOk_ = false;
  bool sawShort_ = false;  // the file was shorter than a header since the last scan
  // The path came to name another file since the last scan: a new file seen
  // before it is written whole is no clear.
  bool takenUp_ = false;
  bool restartSeen_ = false;  // the last scan saw identifiers below those sent
  bool lookAgain_ = false;
  uint64_t filesTakenUp_ = 0;
  int64_t lastSize_ = 0;
  uint64_t generation_ = 0;  // times delivery started over on a new or cleared log
};

}  // namespace evtx
