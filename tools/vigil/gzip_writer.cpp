/*
 * Queues lines, compresses them on a thread of the writer's own and writes them to a descriptor as
 * successive gzip members, or unchanged for a plain writer. Lines collect in pending_ under mu_;
 * the thread swaps them out and works on them under zmu_. A flush ends the member, moves finished_
 * up to written_, then runs the waiting actions. WriteLine, Flush and Close do this work in the
 * caller's thread, draining pending_ first so that lines keep their order. The first write error
 * stops later writes and drops the actions.
 */
#include "tools/vigil/gzip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>


namespace vigil {

namespace {
// windowBits 15 plus 16: a gzip wrapper instead of a zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemLevel = 8;
constexpr size_t kBufferSize = 1 << 16;

// "write PATH: no space left on device", worded like the library's errors.
errors::Error SysError(const char* op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return errors::Error::New(std::string(op) + " " + path + ": " + reason);
}

errors::Error OpenError(const std::string& path, int errnum) { return SysError("open", path, errnum); }
}  // namespace

std::pair<std::unique_ptr<GzipWriter>, errors::Error> GzipWriter::Create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {nullptr, OpenError(path, errno)};
  return Start(std::unique_ptr<GzipWriter>(new GzipWriter(fd, path, true)));
}

std::pair<std::unique_ptr<GzipWriter>, errors::Error> GzipWriter::Resume(const std::string& path, int64_t keep) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return {nullptr, OpenError(path, errno)};
  std::unique_ptr<GzipWriter> w(new GzipWriter(fd, path, true));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {nullptr, SysError("stat", path, errno)};
  int64_t size = static_cast<int64_t>(st.st_size);
  // A file of 500 bytes with `keep` 300 is cut to 300, and both counters start there. A file of
  // 200 bytes stays as it is and counts from 200; a negative `keep` cuts nothing.
  if (size > keep && keep >= 0) {
    if (::ftruncate(fd, static_cast<off_t>(keep)) != 0) return {nullptr, SysError("truncate", path, errno)};
    size = keep;
  }
  // The descriptor starts at offset 0 and is not in append mode, so without this seek new members
  // would overwrite the kept ones.
  if (::lseek(fd, 0, SEEK_END) < 0) return {nullptr, SysError("seek", path, errno)};
  w->written_ = size;
  w->finished_ = size;
  return Start(std::move(w));
}

std::unique_ptr<GzipWriter> GzipWriter::Plain(int fd, std::string name) {
  std::unique_ptr<GzipWriter> w(new GzipWriter(fd, std::move(name), false));
  w->compressor_ = std::thread([w = w.get()] { w->CompressLoop(); });
  return w;
}

std::pair<std::unique_ptr<GzipWriter>, errors::Error> GzipWriter::Start(std::unique_ptr<GzipWriter> w) {
  if (deflateInit2(&w->zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    ::close(w->fd_);
    // Keeps the destructor from ending the stream and closing the descriptor a second time.
    w->open_ = false;
    return {nullptr, errors::Error::New("cannot start the gzip compressor for " + w->name_)};
  }
  w->compressor_ = std::thread([w = w.get()] { w->CompressLoop(); });
  return {std::move(w), errors::Error()};
}

GzipWriter::GzipWriter(int fd, std::string name, bool compress)
    : fd_(fd), name_(std::move(name)), compress_(compress), buf_(compress ? kBufferSize : 0) {}

GzipWriter::~GzipWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  if (compressor_.joinable()) compressor_.join();
  // Without a Close, lines still pending are dropped and the current member is not ended. The
  // thread is joined first, so nothing uses the stream when it is released.
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  if (!compress_) return;
  deflateEnd(&zs_);
  ::close(fd_);
}

errors::Error GzipWriter::Err() {
  std::lock_guard<std::mutex> zlock(zmu_);
  return err_;
}

void GzipWriter::Write(std::string_view data) {
  while (!data.empty() && !err_) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = SysError("write", name_, errno);
      if (failed_) failed_(err_);
      return;
    }
    written_ += n;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void GzipWriter::Deflate(std::string_view in, int flush) {
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs_.avail_in = static_cast<uInt>(in.size());
  // A completely filled buffer means deflate may hold more output, so it is called again. When a
  // call leaves 100 of the 65536 bytes free, 65436 are written and the loop ends.
  do {
    zs_.next_out = buf_.data();
    zs_.avail_out = static_cast<uInt>(buf_.size());
    const int rc = deflate(&zs_, flush);
    if (rc == Z_STREAM_ERROR) return;
    const size_t have = buf_.size() - zs_.avail_out;
    if (have > 0) Write(std::string_view(reinterpret_cast<const char*>(buf_.data()), have));
  } while (zs_.avail_out == 0);
}

void GzipWriter::Compress(std::string_view in) {
  // The compressing thread also comes here with no text when only a flush was asked for; marking
  // that as unflushed would add an empty member to the file.
  if (in.empty()) return;
  if (compress_) {
    Deflate(in, Z_NO_FLUSH);
  } else {
    Write(in);
  }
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
    // Actions are added only together with flushWanted_, so a round that does not flush takes
    // none. `actions` is empty here, as FlushAndRun clears it.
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
    if (compress_) {
      // The member ends here: the file is whole up to this point.
      Deflate({}, Z_FINISH);
      // A finished stream takes no more input; the reset keeps the settings and lets the next line
      // begin a new member.
      deflateReset(&zs_);
    }
    unflushed_ = false;
    if (!err_) finished_ = written_;
  }
  // Lines that did not reach the file are neither reported nor counted.
  if (!err_) {
    // These run with zmu_ held, and mu_ too when the caller flushes or closes, so an action that
    // calls Err, WriteLines or RequestFlush can deadlock. FinishedLength takes no lock and already
    // includes this flush.
    for (auto& action : actions) action();
  }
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
  // The limit is tested before the lines are added, so a run is accepted whole: with 1048575 bytes
  // waiting it still goes in, with 1048576 it waits. Closing or destroying the writer ends the
  // wait, and the lines are then dropped.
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

errors::Error GzipWriter::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return Err();
  // Set under mu_ before the last drain, so a second Close only returns the recorded error, and
  // writers waiting for room find the writer closed once mu_ is free.
  open_ = false;
  errors::Error err;
  {
    std::lock_guard<std::mutex> zlock(zmu_);
    CompressPending();
    // Never an empty file: one empty member makes it a gzip file.
    if (compress_ && written_ == 0) unflushed_ = true;
    FlushAndRun(flushed_);
    if (compress_) {
      deflateEnd(&zs_);
      // A member cut short by the failure is cut off.
      if (err_) (void)::ftruncate(fd_, static_cast<off_t>(finished_.load()));
      if (::close(fd_) != 0 && !err_) {
        err_ = SysError("close", name_, errno);
        if (failed_) failed_(err_);
      }
    }
    err = err_;
  }
  work_.notify_all();
  room_.notify_all();
  return err;
}

}  // namespace vigil
