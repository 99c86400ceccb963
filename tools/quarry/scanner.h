// Finding chunk signatures in raw data: a sequential scan with large reads,
// and the task that feeds the found offsets to the carving loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "datastructs/chan.h"
#include "evtx/format/chunk_signature.h"

namespace quarry {

// The chunk signature, matched literally at any byte position.
inline constexpr std::string_view chunkHeaderRE = evtx::kChunkSignature;

// Large reads let the scan keep pace with the storage; the offsets found are
// the same whatever the read size.
constexpr size_t kScanReadSize = size_t{1} << 20;

// How far the scanner may run ahead of the chunk loader.
constexpr size_t kOffsetsQueueCapacity = 42;

// Reads a file descriptor sequentially from its current position and yields
// the absolute offset of every signature, in increasing order. A signature
// split between two reads is found: the last bytes of each read are kept
// until the next one.
class SignatureScanner {
 public:
  // `stop`, when given, is checked before every read; once set, the scan
  // ends as if the data had ended.
  explicit SignatureScanner(int fd, size_t readSize = kScanReadSize, const std::atomic<bool>* stop = nullptr);

  // The next signature's absolute offset; nothing once the data has ended,
  // a read has failed or a stop was requested.
  std::optional<int64_t> Next();

 private:
  // Keeps the unsearched tail that may begin a signature, then reads more.
  // False when no byte was added.
  bool Refill();

  int fd_;
  size_t readSize_;
  const std::atomic<bool>* stop_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;  // first byte of buf_ not yet searched
  size_t end_ = 0;    // bytes of buf_ holding data
  int64_t base_ = 0;  // absolute offset of buf_[0]
  bool done_ = false;
};

// The scanner task of one carved path: it fills the offsets queue
// (capacity 42) and closes it when the data is exhausted. Stop() abandons
// the queue from the consumer's side, so a scanner blocked on a full queue
// or still reading wakes and ends; the thread is always joined.
class ChunkScanner {
 public:
  // Scans `fd` from its current position; the descriptor must stay open
  // until Stop() has returned.
  explicit ChunkScanner(int fd, size_t readSize = kScanReadSize);
  ~ChunkScanner();
  ChunkScanner(const ChunkScanner&) = delete;
  ChunkScanner& operator=(const ChunkScanner&) = delete;

  datastructs::Chan<int64_t>& offsets() { return *offsets_; }
  void Stop();

 private:
  datastructs::ChanPtr<int64_t> offsets_;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// Starts the scanner task on `fd` from its current position (the -o offset).
std::unique_ptr<ChunkScanner> findChunksOffsets(int fd, size_t readSize = kScanReadSize);

}  // namespace quarry
