#include "tools/vigil/gzip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "tools/common/line_writer.h"

namespace vigil {

namespace {
// windowBits 15 plus 16: a gzip wrapper instead of a zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemLevel = 8;
constexpr size_t kBufferSize = 1 << 16;

// "open PATH: no such file or directory", worded like the library's errors.
errors::Error OpenError(const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return errors::Error::New("open " + path + ": " + reason);
}
}  // namespace

std::pair<std::unique_ptr<GzipWriter>, errors::Error> GzipWriter::Create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {nullptr, OpenError(path, errno)};
  std::unique_ptr<GzipWriter> w(new GzipWriter(fd));
  if (deflateInit2(&w->zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    ::close(fd);
    w->open_ = false;
    return {nullptr, errors::Error::New("cannot start the gzip compressor for " + path)};
  }
  w->compressor_ = std::thread([w = w.get()] { w->CompressLoop(); });
  return {std::move(w), errors::Error()};
}

GzipWriter::GzipWriter(int fd) : fd_(fd), buf_(kBufferSize) {}

GzipWriter::~GzipWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  if (compressor_.joinable()) compressor_.join();
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  deflateEnd(&zs_);
  ::close(fd_);
}

void GzipWriter::Deflate(std::string_view in, int flush) {
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs_.avail_in = static_cast<uInt>(in.size());
  do {
    zs_.next_out = buf_.data();
    zs_.avail_out = static_cast<uInt>(buf_.size());
    const int rc = deflate(&zs_, flush);
    if (rc == Z_STREAM_ERROR) return;
    const size_t have = buf_.size() - zs_.avail_out;
    if (have > 0) tools::WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(buf_.data()), have));
  } while (zs_.avail_out == 0);
}

void GzipWriter::Compress(std::string_view in) {
  if (in.empty()) return;
  Deflate(in, Z_NO_FLUSH);
  unflushed_ = true;
}

void GzipWriter::CompressLoop() {
  std::string work;
  std::vector<std::function<void()>> actions;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return !open_ || quit_ || !pending_.empty() || flushWanted_; });
    if (!open_ || quit_) return;
    work.swap(pending_);
    const bool flush = flushWanted_;
    flushWanted_ = false;
    actions.swap(flushed_);
    std::unique_lock<std::mutex> zlock(zmu_);
    lock.unlock();
    room_.notify_all();
    Compress(work);
    work.clear();
    if (flush) FlushAndRun(actions);
    zlock.unlock();
    lock.lock();
  }
}

void GzipWriter::CompressPending() {
  if (pending_.empty()) return;
  Compress(pending_);
  pending_.clear();
  room_.notify_all();
}

void GzipWriter::FlushAndRun(std::vector<std::function<void()>>& actions) {
  if (unflushed_) {
    Deflate({}, Z_SYNC_FLUSH);
    unflushed_ = false;
  }
  for (auto& action : actions) action();
  actions.clear();
}

void GzipWriter::WriteLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  std::lock_guard<std::mutex> zlock(zmu_);
  CompressPending();
  Compress(text);
  Compress("\n");
  FlushAndRun(flushed_);
}

void GzipWriter::WriteLines(std::string& lines) {
  if (lines.empty()) return;
  std::unique_lock<std::mutex> lock(mu_);
  room_.wait(lock, [&] { return !open_ || quit_ || pending_.size() < kMaxPending; });
  if (open_ && !quit_) {
    if (pending_.empty()) {
      pending_.swap(lines);
    } else {
      pending_.append(lines);
    }
    work_.notify_one();
  }
  lines.clear();
}

void GzipWriter::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  // Waits for the compressing thread to finish what it took before.
  std::lock_guard<std::mutex> zlock(zmu_);
  CompressPending();
  FlushAndRun(flushed_);
}

void GzipWriter::RequestFlush(std::function<void()> flushed) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  flushWanted_ = true;
  if (flushed) flushed_.push_back(std::move(flushed));
  work_.notify_one();
}

void GzipWriter::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  open_ = false;
  {
    std::lock_guard<std::mutex> zlock(zmu_);
    CompressPending();
    Deflate({}, Z_FINISH);
    deflateEnd(&zs_);
    ::close(fd_);
    for (auto& action : flushed_) action();
    flushed_.clear();
  }
  work_.notify_all();
  room_.notify_all();
}

}  // namespace vigil
