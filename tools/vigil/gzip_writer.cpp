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
  return {std::move(w), errors::Error()};
}

GzipWriter::GzipWriter(int fd) : fd_(fd), buf_(kBufferSize) {}

GzipWriter::~GzipWriter() {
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

void GzipWriter::WriteLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  Deflate(text, Z_NO_FLUSH);
  Deflate("\n", Z_SYNC_FLUSH);
}

void GzipWriter::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  open_ = false;
  Deflate({}, Z_FINISH);
  deflateEnd(&zs_);
  ::close(fd_);
}

}  // namespace vigil
