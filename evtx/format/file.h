// An opened event log file: its 128-byte header, the lock that serialises
// every seek-and-read on it, and the operations that open and check it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datastructs/chan.h"
#include "errors/error.h"
#include "evtx/format/chunk.h"
#include "evtx/map/sable.h"

namespace evtx {

struct FileHeader {
  uint8_t Magic[8] = {};
  uint64_t FirstChunkNum = 0;
  uint64_t LastChunkNum = 0;
  uint64_t NextRecordID = 0;
  uint32_t HeaderSpace = 0;
  uint16_t MinVersion = 0;
  uint16_t MajVersion = 0;
  uint16_t ChunkDataOffset = 0;
  uint16_t ChunkCount = 0;
  uint8_t Unknown[76] = {};
  uint32_t Flags = 0;
  uint32_t CheckSum = 0;

  // Recounts the chunks by scanning the file from `pos` for chunk
  // signatures; in memory only. Fails, leaving the header as it is, when
  // fewer are found than the header counts.
  errors::Error Repair(int fd, int64_t pos);
  // The header of a file holding `found` chunks: count, last chunk number
  // and flags as a repair sets them.
  void SetChunksFound(uint16_t found);
  // The text shown by the dump tool's -H option.
  std::string String() const;
};

// The chunk signatures in the file from `pos` to its end, wherever they lie,
// counted in 16 bits (wrapping past 65535, as the header's count does).
uint16_t CountChunkSignatures(int fd, int64_t pos);

// Chunk headers kept from the reads of a count: the ChunkHeaderSize bytes at
// `first` + k * ChunkSize for the slots k where `have[k]` is set.
struct CountedHeads {
  int64_t first = 0;
  std::vector<uint8_t> have;
  std::vector<uint8_t> bytes;
  // The header bytes of the slot at `offset`, or none.
  const uint8_t* Find(int64_t offset) const;
};
// CountChunkSignatures, keeping in `heads` (its `first` set) the chunk
// headers that the count read whole, as far as the first slots go. Where
// one thread counts: counted in parts, nothing is kept.
uint16_t CountChunkSignatures(int fd, int64_t pos, CountedHeads* heads);

// Decodes a header field by field from the bytes available.
errors::Error DecodeFileHeader(const uint8_t* p, size_t n, FileHeader* h);

// Which file a path or an open file is: the same device and inode number.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The log that a run of the monitor's events came from: the events from
// number `firstEvent` on (counted from 1 in delivery order), up to the next
// source's first, came from `file`, after the monitor had started over
// `generation` times on a new file at the path or a cleared log.
struct EventSource {
  uint64_t firstEvent = 0;
  FileIdentity file;
  uint64_t generation = 0;
};

// Records of a followed log that went before the monitor could read them,
// as one clear, rotation or jump in the record identifiers reports them.
struct MonitorLoss {
  enum class Cause {
    kCleared,      // the log was cleared in place
    kRotatedAway,  // the path came to name another file; the old one kept
    kDeleted,      // the path came to name another file; the old one gone
    kMissed,       // identifiers jump past records never read (a wrap overtook)
  };
  Cause cause = Cause::kMissed;
  // How many are known lost: the headers last read counted them.
  uint64_t records = 0;
  // Records written after the last look may have gone too, unseen; how
  // many cannot be told (a clear leaves nothing of the old log to read).
  bool possiblyMore = false;
};

const errors::Error& ErrCorruptedHeader();
const errors::Error& ErrDirtyFile();
const errors::Error& ErrRepairFailed();
// Whether an error of Open or OpenDirty is about what the file holds (its
// header, or too few bytes for one) rather than about reaching it; the
// messages of the latter name the path themselves.
bool IsContentError(const errors::Error& err);

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  std::mutex& mutex() { return mu_; }

  FileHeader Header;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The path the file was opened by.
  const std::string& path() const { return path_; }
  // The open file's device and inode (all zero when it cannot be told).
  FileIdentity Identity();
  // The chunk count of a dirty header that claimed more chunks than the
  // file holds (OpenDirty then counts those found); 0 for any other file.
  uint16_t ChunksClaimed() const { return chunksClaimed_; }
  // The header as the dump tool's -H option shows it: as read when its
  // repair fell short (Header then counts the chunks found, so that they
  // are read all the same), else as repaired or read.
  const FileHeader& HeaderToShow() const { return chunksClaimed_ != 0 ? headerAsRead_ : Header; }

  // (Re)reads the header from the start of the file.
  errors::Error ParseFileHeader();
  errors::Error Close();

  // Where the chunks are, in file order: the slot of every chunk the header
  // counts (ChunkDataOffset + n * ChunkSize, n < ChunkCount, whatever they
  // hold), then every further 64 KiB slot up to the end of the file whose
  // first 8 bytes are the chunk signature. A header's count can be short of
  // the chunks written (a live log's header lags behind, a dirty one may be
  // repaired to fewer than there are); the slots past it without the
  // signature, unused or zeroed space, are passed over. Reads 8 bytes per
  // slot past the count, each under the File's lock; the error is a read
  // failure, with the slots found before it.
  std::pair<std::vector<int64_t>, errors::Error> ChunkSlots();

  // The chunk header at `offset` (128 bytes read).
  std::pair<ChunkPtr, errors::Error> FetchRawChunk(int64_t offset);
  // The same without the file's lock: a read at its own offset disturbs no
  // other, so several threads may read headers at once.
  std::pair<ChunkPtr, errors::Error> ReadRawChunk(int64_t offset);
  // The chunk header's bytes at `offset` into `bytes` (ChunkHeaderSize of
  // them, zeros past the file's end), from what a recount kept or else
  // read through `fd` (this file's, or a description of it of the
  // caller's own); EOF where the file ends before it.
  errors::Error ReadChunkHeader(int fd, int64_t offset, uint8_t* bytes) const;
  // The whole chunk at `offset` with its tables and record offsets. Given
  // `room`, the chunk's bytes are read into it (taken over by the chunk):
  // a caller that hands back the bytes of each chunk it is done with reads
  // every chunk into the same memory.
  std::pair<ChunkPtr, errors::Error> FetchChunk(int64_t offset, ChunkBytes* room = nullptr);

  // Every readable chunk header in ascending first record number (a slot
  // that cannot be read is logged by the calling thread, unless it lies
  // past the end of the file, and left out). The headers of a file of many
  // chunks are read by `readers` threads at once, the caller's included:
  // threads made for it, or, given `share`, whatever threads it runs the
  // parts on (it returns once share(parts, part) has called part(k) for
  // every k below parts, on any threads).
  using ShareParts = std::function<void(size_t parts, const std::function<void(size_t)>& part)>;
  std::vector<ChunkPtr> OrderedChunks(unsigned readers = 1, const ShareParts* share = nullptr);
  // The same handed over one by one by a thread of its own.
  datastructs::ChanPtr<ChunkPtr> Chunks();
  // Every event that converts, in chunk order and record order. Warns once
  // when the file holds fewer chunks than its dirty header claimed.
  datastructs::ChanPtr<SableMapPtr> FastEvents();

  // Live monitoring (monitor profile). Without either setting, the records
  // present when monitoring starts are not delivered.
  // Delivers the records present at start too.
  void SetMonitorExisting(bool value) { monitorExisting_ = value; }
  bool monitorExisting() const { return monitorExisting_; }
  // Delivers exactly the records after `recordId`, as if every record up to
  // it had been delivered already (resuming a run that stopped there); a
  // first record further on than the next one is reported as a gap. Wins
  // over SetMonitorExisting.
  void SetMonitorAfter(int64_t recordId) { monitorAfter_ = recordId; }
  // Told, on the polling task, of each clear, rotation or jump seen and
  // what it cost (besides the line logged for it). Set before monitoring.
  void SetMonitorLossHandler(std::function<void(const MonitorLoss&)> handler) { lossHandler_ = std::move(handler); }

  // Follows the log at the file's path, each record once: each pass
  // re-reads the header, looks at every chunk slot in the file (not only
  // those the header counts yet), and sends from each new or changed chunk
  // the records after the last one delivered from it, in ascending record
  // order. When the path comes to name another file, or the log is cleared
  // (the file shrinks, or its record identifiers start again), one
  // informational line is written and the new log is delivered from its
  // start; while the file is shorter than a header, passes wait for it.
  // Records that vanish before they are read (a wrapped log overtaking the
  // monitor) are reported by one warning line per jump. A clear or a new
  // file is followed by one line naming the last record delivered from the
  // log left and, when the headers last read counted more, the records it
  // took unread; of a clear, that records written since the last look may
  // have been lost otherwise.
  //
  // Returns the event queue at once; it closes once the polling has ended
  // (a flag taken from `stop` or `stop` closed, looked at once per pass
  // right after the header re-read; or a header counting 65535 chunks) and
  // every chunk already sent has been delivered. Only the first `sleep`
  // value is used, as the pause between passes (DefaultMonitorSleep when
  // none is given); where the system tells of changes to the file and its
  // name (inotify), a change cuts the pause short, so the pause is only the
  // longest wait. The caller takes events until the queue is closed and
  // keeps the File open until then. A file that can no longer be read (a
  // read error, not a file cut short) ends the process.
  datastructs::ChanPtr<SableMapPtr> MonitorEvents(datastructs::ChanPtr<bool> stop,
                                                  std::initializer_list<std::chrono::nanoseconds> sleep = {});
  // The file that the `n`th event delivered by MonitorEvents came from
  // (counted from 1), and the number of the first event delivered from it.
  // Valid for every event the caller has taken.
  EventSource SourceOfEvent(uint64_t n);

  // A chunk the polling task sends, with the log it was read from
  // (`firstEvent` unused).
  struct MonitoredChunk {
    ChunkPtr chunk;
    EventSource source;
  };
  // The polling task alone: the loaded chunks to parse, in sending order.
  datastructs::ChanPtr<MonitoredChunk> monitorChunks(datastructs::ChanPtr<bool> stop, std::chrono::nanoseconds sleep);

 private:
  friend class Follower;
  // Makes the file now at the path the one read, under the lock.
  errors::Error Reopen();
  // Notes that the events from number `source.firstEvent` on come from
  // `source`.
  void AddEventSource(const EventSource& source);

  friend std::pair<std::unique_ptr<File>, errors::Error> New(const std::string& path);
  friend std::pair<std::unique_ptr<File>, errors::Error> Open(const std::string& path);
  friend std::pair<std::unique_ptr<File>, errors::Error> OpenDirty(const std::string& path);
  std::mutex mu_;
  int fd_ = -1;
  std::string path_;
  bool monitorExisting_ = false;
  std::optional<int64_t> monitorAfter_;
  std::function<void(const MonitorLoss&)> lossHandler_;
  std::mutex sourcesMu_;
  std::vector<EventSource> sources_;  // ascending firstEvent
  uint16_t chunksClaimed_ = 0;
  FileHeader headerAsRead_;  // kept only when chunksClaimed_ is set
  // The chunk headers a dirty header's recount read, served by ReadRawChunk
  // instead of reading them again.
  CountedHeads countedHeads_;
};

using FilePtr = std::unique_ptr<File>;

// Opens and checks: a wrong signature is ErrCorruptedHeader, a dirty flag
// ErrDirtyFile. The File is returned in every case.
std::pair<FilePtr, errors::Error> Open(const std::string& path);
// As Open, but a dirty header is repaired in memory. A dirty header that
// counts more chunks than the file holds takes the number found (the count
// it claimed is kept as ChunksClaimed, and FastEvents warns of it; the
// header as read is kept for display, HeaderToShow); only when it counts
// chunks and not one is found does the repair fail (ErrRepairFailed).
std::pair<FilePtr, errors::Error> OpenDirty(const std::string& path);
// Opens without checks (the monitor's way).
std::pair<FilePtr, errors::Error> New(const std::string& path);

// How many threads decode chunks at once: every processor this process
// could use when it started, unless a program capped it (CapJobs) before
// starting any. At 1 no thread beside the caller's decodes.
extern int MaxJobs;
// Caps MaxJobs at `most` (at least 1); before any decoding thread exists.
void CapJobs(int64_t most);

// The pause between two polling passes of MonitorEvents.
inline constexpr std::chrono::milliseconds DefaultMonitorSleep{250};

}  // namespace evtx
