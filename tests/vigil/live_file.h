// An event log file written in place while a monitor follows it, in the
// order the system writes one: a chunk's records before its header and
// tables, a chunk before the file header that counts it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/evtx_writer.h"

namespace vigiltest {

// Identifier of the event with this record identifier.
using EventIdOf = std::function<uint16_t(uint64_t recordId)>;
inline uint16_t Logon(uint64_t) { return 4624; }

// Creation time of the record: 2024-01-01T00:00:00Z plus `recordId` seconds,
// plus `era` days: a log cleared or created anew numbers its records from 1
// again, at later times.
uint64_t TimeOf(uint64_t recordId, uint64_t era = 0);

// A small Security event with these identifiers.
evtxwriter::EventSpec MakeEvent(uint16_t eventId, uint64_t recordId, uint64_t era = 0);

// Appends the records first..first+count-1 to `chunk`; false when they do
// not all fit.
bool AddEvents(evtxwriter::ChunkBuilder& chunk, uint64_t first, uint64_t count, const EventIdOf& eventIdOf = Logon,
               uint64_t era = 0);
// A chunk holding the records first..first+count-1.
evtxwriter::ChunkBuilder MakeChunk(uint64_t first, uint64_t count, const EventIdOf& eventIdOf = Logon,
                                   uint64_t era = 0);
// The same, in era `era`, of logon events.
inline evtxwriter::ChunkBuilder MakeChunkOfEra(uint64_t era, uint64_t first, uint64_t count) {
  return MakeChunk(first, count, Logon, era);
}

class LiveFile {
 public:
  // Creates (or empties) the file.
  explicit LiveFile(std::string path);

  ~LiveFile();
  LiveFile(const LiveFile&) = delete;
  LiveFile& operator=(const LiveFile&) = delete;

  const std::string& path() const { return path_; }

  // Writes `chunk` into chunk slot `slot`.
  void WriteChunk(uint16_t slot, const evtxwriter::ChunkBuilder& chunk);
  // Writes the 128-byte file header counting `chunkCount` chunks.
  void WriteHeader(uint16_t chunkCount);
  void Truncate(uint64_t size);

  // Where chunk slot `slot` begins in the file.
  static uint64_t ChunkOffset(uint16_t slot);
  void WriteAt(uint64_t offset, const uint8_t* data, size_t size);

 private:

  std::string path_;
  int fd_ = -1;
};

}  // namespace vigiltest
