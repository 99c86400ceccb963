// An opened event log file: its 128-byte header, the lock that serialises
// every seek-and-read on it, and the operations that open and check it.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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
  // signatures; in memory only.
  errors::Error Repair(int fd, int64_t pos);
  // The text shown by the dump tool's -H option.
  std::string String() const;
};

// Decodes a header field by field from the bytes available.
errors::Error DecodeFileHeader(const uint8_t* p, size_t n, FileHeader* h);

const errors::Error& ErrCorruptedHeader();
const errors::Error& ErrDirtyFile();
const errors::Error& ErrRepairFailed();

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

  // (Re)reads the header from the start of the file.
  errors::Error ParseFileHeader();
  errors::Error Close();

  // The chunk header at `offset` (128 bytes read).
  std::pair<ChunkPtr, errors::Error> FetchRawChunk(int64_t offset);
  // The whole chunk at `offset` with its tables and record offsets.
  std::pair<ChunkPtr, errors::Error> FetchChunk(int64_t offset);

  // Every readable chunk header in ascending first record number, read
  // by the calling thread (a slot that cannot be read is logged, unless it
  // lies past the end of the file, and left out).
  std::vector<ChunkPtr> OrderedChunks();
  // The same handed over one by one by a thread of its own.
  datastructs::ChanPtr<ChunkPtr> Chunks();
  // Every event that converts, in chunk order and record order.
  datastructs::ChanPtr<SableMapPtr> FastEvents();

  // Live monitoring (monitor profile).
  void SetMonitorExisting(bool value) { monitorExisting_ = value; }
  bool monitorExisting() const { return monitorExisting_; }

  // Follows the file while it grows: each pass re-reads the header, looks at
  // every chunk header it counts and sends the chunks that are new or whose
  // record identifiers changed, whole, in ascending first record number.
  // Returns the event queue at once; it closes once the polling has ended
  // (a flag taken from `stop` or `stop` closed, looked at once per pass
  // right after the header re-read; or a header counting 65535 chunks) and
  // every chunk already sent has been delivered. Only the first `sleep`
  // value is used, as the pause between passes (DefaultMonitorSleep when
  // none is given). The caller takes events until the queue is closed and
  // keeps the File open until then. A header or chunk header that can no
  // longer be read (other than a chunk not yet on disk) ends the process.
  datastructs::ChanPtr<SableMapPtr> MonitorEvents(datastructs::ChanPtr<bool> stop,
                                                  std::initializer_list<std::chrono::nanoseconds> sleep = {});
  // The polling task alone: the loaded chunks to parse, in sending order.
  datastructs::ChanPtr<ChunkPtr> monitorChunks(datastructs::ChanPtr<bool> stop, std::chrono::nanoseconds sleep);

 private:
  friend std::pair<std::unique_ptr<File>, errors::Error> New(const std::string& path);
  friend std::pair<std::unique_ptr<File>, errors::Error> Open(const std::string& path);
  std::mutex mu_;
  int fd_ = -1;
  std::string path_;
  bool monitorExisting_ = false;
};

using FilePtr = std::unique_ptr<File>;

// Opens and checks: a wrong signature is ErrCorruptedHeader, a dirty flag
// ErrDirtyFile. The File is returned in every case.
std::pair<FilePtr, errors::Error> Open(const std::string& path);
// As Open, but a dirty header is repaired in memory.
std::pair<FilePtr, errors::Error> OpenDirty(const std::string& path);
// Opens without checks (the monitor's way).
std::pair<FilePtr, errors::Error> New(const std::string& path);

// Half the processors this process may use.
extern int MaxJobs;

// The pause between two polling passes of MonitorEvents.
inline constexpr std::chrono::milliseconds DefaultMonitorSleep{250};

}  // namespace evtx
