// A gzip file (RFC 1952) written line by line. Every flush ends a gzip
// member, so once flushed the file is whole: it decompresses completely,
// every line in it, whatever happens to the process afterwards. A process
// killed in the middle of a member leaves that member cut short at the end;
// Resume cuts it off and goes on after the last whole member.
//
// The same writer serves standard output with plain lines (Plain), for a
// pipe to take them.
//
// Lines come either one at a time, compressed and flushed before WriteLine
// returns, or in runs handed to a compressing thread of the writer's own
// (WriteLines), flushed when the caller asks (Flush, or RequestFlush without
// waiting). A flush asked for without waiting can carry an action that the
// writer runs once that flush is in the file, such as reporting the lines.
//
// Writing lines and finishing the stream exclude each other, so the stream
// is never finished in the middle of a line, and finishing it first
// compresses every line handed over before.
#pragma once

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
  // Opens the file to add members after its first `keep` bytes, cutting
  // off what follows them (a member cut short, or members the caller did
  // not count as written); a missing file is created.
  static std::pair<std::unique_ptr<GzipWriter>, errors::Error> Resume(const std::string& path, int64_t keep);
  // Writes the lines as they are, not compressed, to `fd`, which is left
  // open; `name` names it in errors.
  static std::unique_ptr<GzipWriter> Plain(int fd, std::string name);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Calls `failed` once, with the first error of writing to the file, in
  // whichever thread meets it; `failed` must not call the writer. Set
  // before the first line. After an error nothing more is written, flush
  // actions are dropped, and Close cuts the file back to its whole members.
  void OnFailure(std::function<void(const errors::Error&)> failed) { failed_ = std::move(failed); }
  // The first error of writing to the file, if any.
  errors::Error Err();
  // How many bytes at the start of the file hold whole members, that is
  // every line flushed so far (every line written, for plain lines). Read
  // by a flush action, it counts the lines of that flush.
  int64_t FinishedLength() const { return finished_.load(); }

  // Compresses `text` and a line feed after every line handed over before,
  // then flushes the compressor to the file. After Close nothing is
  // written.
  void WriteLine(std::string_view text);
  // Hands over `lines`, whole lines each ending in a line feed, to be
  // compressed in order after those handed over before, and leaves `lines`
  // empty (the text is taken over, not copied, when nothing else waits).
  // Waits while kMaxPending bytes are waiting for the compressor already.
  // After Close nothing is written.
  void WriteLines(std::string& lines);
  // Compresses every line handed over so far, in the caller's thread if the
  // compressing thread has not taken them yet, and flushes the compressor
  // to the file: on return all of them can be decompressed from it. Runs
  // the actions of earlier requests first.
  void Flush();
  // Asks the compressing thread for the same flush once it has compressed
  // every line handed over so far, then to run `flushed` (when given).
  // Does not wait. Actions run one at a time in the order they were asked
  // for, each after the lines handed over before it are in the file, in
  // whichever thread flushes or closes next.
  void RequestFlush(std::function<void()> flushed = {});
  // Compresses what is still waiting, ends the member and closes the file
  // (a file without any line gets one empty member, so it is a gzip file
  // all the same), then runs the actions still waiting; once only. Returns
  // the first write error, if any.
  errors::Error Close();

  // Text handed over but not yet taken by the compressor, at most.
  static constexpr size_t kMaxPending = 1 << 20;

 private:
  GzipWriter(int fd, std::string name, bool compress);
  // Sets up the compressor and starts the compressing thread.
  static std::pair<std::unique_ptr<GzipWriter>, errors::Error> Start(std::unique_ptr<GzipWriter> w);
  // The compressing thread: takes what is pending, compresses it, flushes
  // when asked, until the writer is closed or destroyed.
  void CompressLoop();
  // Compresses pending_ without flushing. Needs mu_ and zmu_.
  void CompressPending();
  // Ends the member if anything was compressed since the last flush, then
  // runs `actions` (drops them after a write error). Needs zmu_.
  void FlushAndRun(std::vector<std::function<void()>>& actions);
  // Runs deflate over `in` with `flush`, writing all output to the file.
  // Needs zmu_.
  void Deflate(std::string_view in, int flush);
  // Input for the stream, written out by the next flush at the latest.
  // Needs zmu_.
  void Compress(std::string_view in);
  // Writes `data` to the file, unless an error came before. Needs zmu_.
  void Write(std::string_view data);

  // Lock order: mu_, then zmu_. mu_ guards the fields up to flushed_;
  // zmu_ the compressor and the file. The compressing thread takes zmu_
  // before it lets go of mu_, so nobody can finish the stream between its
  // taking lines and compressing them.
  std::mutex mu_;
  std::condition_variable work_;  // pending_, flushWanted_ or the end
  std::condition_variable room_;  // pending_ taken, or the end
  bool open_ = true;
  bool quit_ = false;  // destroyed without Close
  std::string pending_;
  bool flushWanted_ = false;
  std::vector<std::function<void()>> flushed_;  // actions waiting for a flush

  std::mutex zmu_;
  int fd_;
  std::string name_;
  const bool compress_;  // false: plain lines
  z_stream zs_{};
  bool unflushed_ = false;  // input given to the compressor since the last flush
  std::vector<unsigned char> buf_;
  int64_t written_ = 0;  // bytes in the file
  std::atomic<int64_t> finished_{0};
  errors::Error err_;  // guarded by zmu_
  std::function<void(const errors::Error&)> failed_;

  std::thread compressor_;
};

}  // namespace vigil
