// The event log files of a run handed out one after another, each opened
// and its events already streaming (File::FastEvents) while the files
// before it are consumed: the chunk workers decode the next few files while
// one prints, which keeps every processor busy on folders of small logs.
// Files come out strictly in input order, each with its own event queue,
// so what is printed does not depend on how far ahead they were started.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "datastructs/chan.h"
#include "errors/error.h"
#include "evtx/format/file.h"
#include "tools/quarry/inputs.h"

namespace quarry {

// How many files may stream ahead of the one being consumed. Each holds at
// most a few converted chunks (the bounds of File::FastEvents).
inline constexpr size_t kFilesAhead = 2;

class FileStreams {
 public:
  struct Opened {
    const Input* input = nullptr;
    // Absent for an input with a problem.
    evtx::FilePtr file;
    // The input's problem, or the error of opening the file.
    errors::Error err;
    // The file's events, when it opened without error.
    datastructs::ChanPtr<evtx::SableMapPtr> events;
  };

  // The inputs must outlive this.
  FileStreams(const std::vector<Input>& inputs, size_t ahead = kFilesAhead) : inputs_(inputs), ahead_(ahead) {}
  // Every stream handed out or started must have been drained (its files
  // are closed here otherwise, once their events are taken).
  ~FileStreams();
  FileStreams(const FileStreams&) = delete;
  FileStreams& operator=(const FileStreams&) = delete;

  // The next input, and those after it opened and started up to `ahead`;
  // none after the last. The caller takes every event of `events`, then
  // closes the file.
  std::optional<Opened> Next();

 private:
  Opened Open(const Input& input);

  const std::vector<Input>& inputs_;
  const size_t ahead_;
  size_t next_ = 0;  // the first input not yet opened
  std::deque<Opened> started_;
};

}  // namespace quarry
