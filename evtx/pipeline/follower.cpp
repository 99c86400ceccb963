#include "evtx/pipeline/follower.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "datastructs/sorted_slice.h"
#include "evtx/format/chunk_slots.h"
#include "evtx/format/chunk.h"
#include "evtx/format/event.h"
#include "log/log.h"

namespace evtx {

namespace {

bool CarriesFileSignature(const FileHeader& h) { return std::memcmp(h.Magic, "ElfFile\0", 8) == 0; }

// The identifier of the chunk's first record, -1 when it has none.
int64_t FirstRecordId(const Chunk& chunk) {
  if (chunk.EventOffsets.empty()) return -1;
  const Event e = chunk.ParseEvent(chunk.EventOffsets.front());
  return e.IsValid() ? e.Header.ID : -1;
}

int64_t FileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

Follower::Follower(File& file, Start start, int64_t after) : file_(file), start_(start), open_(file.Identity()) {
  if (start == Start::kAfterRecord) floor_ = after;
}

bool Follower::ReadHeader() {
  errors::Error err = file_.ParseFileHeader();
  if (errors::IsEOF(err) || errors::IsUnexpectedEOF(err)) {
    // Cut short (a log being cleared or written anew): wait for it.
    sawShort_ = true;
    headerOk_ = false;
    return false;
  }
  // A file that can no longer be read cannot be followed any further.
  if (err) LogErrorAndExit(errors::Error::New("Monitoring stopped: cannot read the file header: " + err.message()));
  std::lock_guard<std::mutex> lock(file_.mutex());
  headerOk_ = CarriesFileSignature(file_.Header);
  return headerOk_;
}

bool Follower::PathMovedOn(const FileIdentity& current) const {
  struct stat st {};
  if (::stat(file_.path().c_str(), &st) != 0) return false;  // gone for now: wait for the new one
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} != current;
}

void Follower::Restart() {
  floor_ = 0;
  highest_ = 0;
  highestKnown_ = false;
  counted_ = 0;
  chunks_.clear();
  ++generation_;
}

void Follower::Lost(const MonitorLoss& loss) const {
  if (file_.lossHandler_) file_.lossHandler_(loss);
}

void Follower::ReportLeftBehind(MonitorLoss::Cause cause) {
  const bool cleared = cause == MonitorLoss::Cause::kCleared;
  const char* from = cleared ? "" : " from the old file";
  // The floor was never delivered by this run: it was there before, or a
  // bookmark's.
  std::string delivered;
  if (highest_ > floor_) {
    delivered = fmt::format("the last record delivered{} was {}", from, highest_);
  } else if (highest_ > 0) {
    delivered = fmt::format("no record was delivered{} after record {}", from, highest_);
  } else {
    delivered = fmt::format("no record was delivered{}", from);
  }
  MonitorLoss loss{cause, 0, false};
  if (counted_ > highest_) {
    const int64_t first = highest_ + 1;
    loss.records = static_cast<uint64_t>(counted_ - highest_);
    const char* how = cleared ? "cleared" : cause == MonitorLoss::Cause::kDeleted ? "deleted" : "rotated away";
    if (loss.records == 1) {
      Warnf("Monitoring {}: {}; record {} was {} before it could be read", file_.path(), delivered, first, how);
    } else {
      Warnf("Monitoring {}: {}; records {} to {} were {} before they could be read", file_.path(), delivered, first,
            counted_, how);
    }
  } else if (cleared) {
    // Whatever was written after the last look went with the old log.
    loss.possiblyMore = true;
    if (highest_ > 0) {
      Warnf("Monitoring {}: {}; records written after {} may have been lost", file_.path(), delivered, highest_);
    } else {
      Warnf("Monitoring {}: {}; records written to it may have been lost", file_.path(), delivered);
    }
  } else {
    // The old file was read a last time through the descriptor still open.
    Infof("Monitoring {}: {}; none was left unread", file_.path(), delivered);
  }
  Lost(loss);
}

size_t Follower::Pass(const std::function<bool(ChunkPtr, const EventSource&)>& send) {
  lookAgain_ = false;
  const bool movedOn = PathMovedOn(open_);
  // The old file's last records first.
  size_t sent = headerOk_ ? Scan(send) : 0;
  if (!movedOn) return sent;
  // No name left for the old file: it was deleted, not rotated.
  struct stat old {};
  const bool deleted = ::fstat(file_.fd(), &old) == 0 && old.st_nlink == 0;
  if (errors::Error err = file_.Reopen()) {
    Debugf("Monitoring {}: {}", file_.path(), err.message());
    return sent;
  }
  ++filesTakenUp_;
  open_ = file_.Identity();
  Infof("Monitoring {}: the path now names another file, followed from its start", file_.path());
  ReportLeftBehind(deleted ? MonitorLoss::Cause::kDeleted : MonitorLoss::Cause::kRotatedAway);
  Restart();
  started_ = true;
  sawShort_ = false;
  takenUp_ = true;
  lastSize_ = 0;
  if (ReadHeader()) sent += Scan(send);
  return sent;
}

size_t Follower::Scan(const std::function<bool(ChunkPtr, const EventSource&)>& send) {
  int64_t size;
  std::pair<std::vector<ChunkSlot>, errors::Error> read;
  int64_t headerCounted;
  {
    std::lock_guard<std::mutex> lock(file_.mutex());
    size = FileSize(file_.fd());
    read = ReadChunkSlots(file_.fd(), file_.Header.ChunkDataOffset);
    headerCounted = static_cast<int64_t>(file_.Header.NextRecordID) - 1;
  }
  // A file that can no longer be read cannot be followed any further.
  if (read.second) {
    LogErrorAndExit(errors::Error::New("Monitoring stopped: cannot read a chunk header: " + read.second.message()));
  }

  // Every chunk in the file, whatever the file header counts.
  std::vector<ChunkSlot> slots;
  slots.reserve(read.first.size());
  int64_t newest = 0;
  for (const ChunkSlot& slot : read.first) {
    const ChunkHeader& h = slot.header;
    if (h.FirstEventRecID <= 0 || h.LastEventRecID < h.FirstEventRecID) continue;  // not written yet
    newest = std::max(newest, h.LastEventRecID);
    slots.push_back(slot);
  }

  if (!started_) {
    started_ = true;
    switch (start_) {
      case Start::kAfterExisting:
        floor_ = newest;
        break;
      case Start::kFromOldest:
        floor_ = 0;
        break;
      case Start::kAfterRecord:
        break;
    }
    highest_ = floor_;
    highestKnown_ = floor_ > 0;
  } else {
    // Identifiers below those sent are believed on a second look only: a
    // header read while it is being written may show a value it never held.
    const bool restarted = newest < highest_;
    // A file taken up while still short (created, not yet written) was
    // cut short by nothing.
    const bool cutShort = sawShort_ && !takenUp_;
    if (restarted && !restartSeen_ && !cutShort && size >= lastSize_) {
      restartSeen_ = true;
      lookAgain_ = true;
      return 0;
    }
    restartSeen_ = false;
    if (cutShort || size < lastSize_ || restarted) {
      Infof("Monitoring {}: the log was cleared, followed from its start", file_.path());
      ReportLeftBehind(MonitorLoss::Cause::kCleared);
      Restart();
    }
  }
  sawShort_ = false;
  takenUp_ = false;
  lastSize_ = size;
  // What this look counts: a clear or rotation before the next takes with
  // it whatever of this is not delivered by then.
  counted_ = std::max({counted_, newest, headerCounted});
  const EventSource source{0, open_, generation_};

  // Which chunks hold records not sent yet; chunks no longer in the file
  // are forgotten.
  std::unordered_map<int64_t, Tracked> seen;
  seen.reserve(slots.size());
  datastructs::SortedSlice<ChunkSlot> toLoad(slots.size());
  for (const ChunkSlot& slot : slots) {
    const ChunkHeader& h = slot.header;
    auto known = chunks_.find(h.FirstEventRecID);
    Tracked t = known != chunks_.end() ? known->second : Tracked{};
    const bool changed = t.headerLast != h.LastEventRecID;
    t.headerLast = h.LastEventRecID;
    seen[h.FirstEventRecID] = t;
    if (changed && h.LastEventRecID > std::max(floor_, t.sentLast)) toLoad.Insert(slot);
  }
  chunks_ = std::move(seen);

  size_t sent = 0;
  bool open = true;
  toLoad.ForEachAscending([&](const ChunkSlot& slot) {
    if (!open) return;
    const int64_t first = slot.header.FirstEventRecID;
    Tracked& t = chunks_[first];
    auto [chunk, err] = file_.FetchChunk(slot.offset);
    if (err) {
      if (errors::IsEOF(err)) {
        t.headerLast = -1;  // cut short since: look again next pass
        lookAgain_ = true;
      } else {
        // Taken up again only once its record identifiers change.
        LogError(err);
      }
      return;
    }
    if (chunk->Header.FirstEventRecID != first) {
      t.headerLast = -1;  // overwritten since its header was read: look again
      lookAgain_ = true;
      return;
    }
    // A header that disagrees with the chunk's first record may be read
    // while the chunk is written anew: believed on a second look only.
    if (FirstRecordId(*chunk) != first && !t.doubted) {
      t.headerLast = -1;
      t.doubted = true;
      lookAgain_ = true;
      return;
    }
    t.doubted = false;
    // The chunk may have grown since its header was read: its records as
    // loaded now count.
    const int64_t last = std::max(slot.header.LastEventRecID, chunk->Header.LastEventRecID);
    t.headerLast = chunk->Header.LastEventRecID;
    const int64_t kept = KeepNewRecords(*chunk, first, last, std::max(floor_, t.sentLast));
    if (chunk->EventOffsets.empty()) return;
    t.sentLast = kept;
    if (send(std::move(chunk), source)) {
      ++sent;
    } else {
      open = false;
    }
  });
  return sent;
}

int64_t Follower::KeepNewRecords(Chunk& chunk, int64_t first, int64_t last, int64_t threshold) {
  std::vector<int32_t> keep;
  keep.reserve(chunk.EventOffsets.size());
  int64_t kept = threshold;
  for (int32_t offset : chunk.EventOffsets) {
    const Event e = chunk.ParseEvent(offset);
    if (!e.IsValid()) continue;
    const int64_t id = e.Header.ID;
    if (id <= threshold || id < first || id > last) continue;
    keep.push_back(offset);
    kept = std::max(kept, id);
    if (highestKnown_ && id > highest_ + 1) {
      const int64_t missed = id - highest_ - 1;
      Warnf("Monitoring {}: {} record{} missed, record identifiers jump from {} to {}", file_.path(), missed,
            missed == 1 ? "" : "s", highest_, id);
      Lost(MonitorLoss{MonitorLoss::Cause::kMissed, static_cast<uint64_t>(missed), false});
    }
    if (id > highest_ || !highestKnown_) {
      highest_ = std::max(highest_, id);
      highestKnown_ = true;
    }
  }
  chunk.EventOffsets = std::move(keep);
  return kept;
}

}  // namespace evtx
