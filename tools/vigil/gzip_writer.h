// A gzip file (RFC 1952) written line by line and flushed after each line,
// so every finished line can be decompressed from the file while it grows.
// Writing a line and finishing the stream exclude each other, so the stream
// is never finished in the middle of a line.
#pragma once

#include <zlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"

namespace vigil {

class GzipWriter {
 public:
  // Creates (or truncates) the file with permission bits 0666 less the
  // process's file-creation mask; default compression level, no file name
  // or comment in the gzip header.
  static std::pair<std::unique_ptr<GzipWriter>, errors::Error> Create(const std::string& path);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Compresses `text` and a line feed, then flushes the compressor to the
  // file. Write errors are ignored; after Close nothing is written.
  void WriteLine(std::string_view text);
  // Writes the final block and trailer and closes the file; once only.
  void Close();

 private:
  GzipWriter(int fd);
  // Runs deflate over `in` with `flush`, writing all output to the file.
  void Deflate(std::string_view in, int flush);

  std::mutex mu_;
  int fd_;
  bool open_ = true;
  z_stream zs_{};
  std::vector<unsigned char> buf_;
};

}  // namespace vigil
