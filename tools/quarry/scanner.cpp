/*
 * Finds signatures in a descriptor's data and passes their offsets to a consumer on another
 * thread. Next searches the bytes between begin_ and end_ and calls Refill when they hold no
 * match; Refill moves the tail to the front and reads behind it. ChunkScanner's worker repeats
 * Next and sends each offset into a queue, closed by the worker at the end or by Stop earlier.
 */
#include "tools/quarry/scanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "evtx/format/chunk_signature.h"

namespace quarry {

SignatureScanner::SignatureScanner(int fd, size_t readSize, const std::atomic<bool>* stop)
    : fd_(fd), readSize_(std::max<size_t>(readSize, 1)), stop_(stop), buf_(readSize_ + chunkHeaderRE.size() - 1) {
  // A pipe cannot seek, so lseek fails there and offsets count from 0.
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  base_ = pos > 0 ? static_cast<int64_t>(pos) : 0;
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);  // larger read-ahead
}

std::optional<int64_t> SignatureScanner::Next() {
  for (;;) {
    if (end_ - begin_ >= chunkHeaderRE.size()) {
      const size_t pos = begin_ + evtx::FindChunkSignature(buf_.data() + begin_, end_ - begin_);
      if (pos < end_) {
        // The occurrence itself is consumed; the next search starts right
        // behind it.
        begin_ = pos + chunkHeaderRE.size();
        return base_ + static_cast<int64_t>(pos);
      }
    }
    if (!Refill()) return std::nullopt;
  }
}

bool SignatureScanner::Refill() {
  if (done_) return false;
  // Fewer than 8 unsearched bytes at the end may be the start of a
  // signature that the next read completes.
  const size_t keep = std::min(end_ - begin_, chunkHeaderRE.size() - 1);
  const size_t from = end_ - keep;
  std::memmove(buf_.data(), buf_.data() + from, keep);
  // With 1000 bytes searched in vain, 7 stay and base_ grows by 993, so base_ plus an index is
  // still the absolute offset.
  base_ += static_cast<int64_t>(from);
  begin_ = 0;
  end_ = keep;
  if (stop_ != nullptr && stop_->load(std::memory_order_acquire)) {
    done_ = true;
    return false;
  }
  ssize_t got;
  do {
    got = ::read(fd_, buf_.data() + keep, readSize_);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    done_ = true;
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

ChunkScanner::ChunkScanner(int fd, size_t readSize) : offsets_(datastructs::MakeChan<int64_t>(kOffsetsQueueCapacity)) {
  worker_ = std::thread([this, fd, readSize] {
    SignatureScanner scanner(fd, readSize, &stop_);
    while (auto offset = scanner.Next()) {
      if (!offsets_->Send(*offset)) break;  // the consumer has gone
    }
    offsets_->Close();
  });
}

ChunkScanner::~ChunkScanner() { Stop(); }

void ChunkScanner::Stop() {
  // The flag ends the scan before its next read and Close releases a blocked Send; join waits for
  // both.
  stop_.store(true, std::memory_order_release);
  offsets_->Close();
  if (worker_.joinable()) worker_.join();
}

std::unique_ptr<ChunkScanner> findChunksOffsets(int fd, size_t readSize) {
  return std::make_unique<ChunkScanner>(fd, readSize);
}

}  // namespace quarry
