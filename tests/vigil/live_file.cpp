/*
 * Builds chunks of events with predictable contents and writes them in place through the one
 * descriptor a LiveFile holds from construction to destruction. A record's time follows from its
 * identifier and era alone, so tests can work out what a monitor should print. Chunks and headers
 * become bytes here and reach the file through WriteAt; a failing system call throws.
 */
#include "tests/vigil/live_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vigiltest {

using evtxwriter::ChunkBuilder;
using evtxwriter::FileBuilder;

uint64_t TimeOf(uint64_t recordId, uint64_t era) {
  // Record 26 of era 0 comes 26 seconds after the start time, record 1 of era 1 comes 86401
  // seconds after it.
  return evtxwriter::kDefaultStartTime + (recordId + era * 86400) * evtxwriter::kFileTimeSecond;
}

evtxwriter::EventSpec MakeEvent(uint16_t eventId, uint64_t recordId, uint64_t era) {
  evtxwriter::EventSpec e;
  e.eventId = eventId;
  e.recordId = recordId;
  e.timeCreated = TimeOf(recordId, era);
  e.processId = 668;
  e.threadId = 712;
  e.data = {
      {"TargetUserName", evtxwriter::Value::string("alice")},
      {"LogonType", evtxwriter::Value::uint32(3)},
  };
  return e;
}

bool AddEvents(ChunkBuilder& chunk, uint64_t first, uint64_t count, const EventIdOf& eventIdOf, uint64_t era) {
  for (uint64_t id = first; id < first + count; ++id) {
    // Stops at the first event that does not fit; those before it have already been added.
    if (!evtxwriter::addEvent(chunk, MakeEvent(eventIdOf(id), id, era))) return false;
  }
  return true;
}

ChunkBuilder MakeChunk(uint64_t first, uint64_t count, const EventIdOf& eventIdOf, uint64_t era) {
  ChunkBuilder chunk;
  if (!AddEvents(chunk, first, count, eventIdOf, era)) throw std::runtime_error("events do not fit in one chunk");
  return chunk;
}

LiveFile::LiveFile(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("open " + path_ + ": " + std::strerror(errno));
}

LiveFile::~LiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LiveFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      // Interrupted before anything was written: try the same bytes again. A short write instead
      // moves on by n below.
      if (errno == EINTR) continue;
      throw std::runtime_error("write " + path_ + ": " + std::strerror(errno));
    }
    data += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
}

uint64_t LiveFile::ChunkOffset(uint16_t slot) {
  return FileBuilder::kHeaderBlockSize + static_cast<uint64_t>(slot) * ChunkBuilder::kChunkSize;
}

void LiveFile::WriteChunk(uint16_t slot, const ChunkBuilder& chunk) {
  const evtxwriter::Bytes bytes = chunk.build();
  const uint64_t at = ChunkOffset(slot);
  const size_t head = ChunkBuilder::kFirstRecordOffset;
  // Until the second write the slot keeps its former header, so a reader going by the header is
  // not led to records still being written.
  WriteAt(at + head, bytes.data() + head, bytes.size() - head);
  WriteAt(at, bytes.data(), head);
}

void LiveFile::WriteHeader(uint16_t chunkCount) {
  FileBuilder file;
  file.setChunkCount(chunkCount);
  // Chunks are numbered from 0: a count of 3 makes 2 the last. For 0 the subtraction would wrap
  // round.
  if (chunkCount > 0) file.setLastChunkNumber(chunkCount - 1u);
  const evtxwriter::Bytes header = file.buildHeader();
  WriteAt(0, header.data(), header.size());
}

void LiveFile::Truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("truncate " + path_ + ": " + std::strerror(errno));
  }
}

}  // namespace vigiltest
