#include "tools/quarry/file_streams.h"

#include <vector>

namespace quarry {

FileStreams::Opened FileStreams::Open(const Input& input) {
  Opened o;
  o.input = &input;
  if (input.problem) {
    o.err = input.problem;
    return o;
  }
  auto [file, err] = evtx::OpenDirty(input.path);
  o.file = std::move(file);
  o.err = err;
  if (!err) o.events = o.file->FastEvents();
  return o;
}

std::optional<FileStreams::Opened> FileStreams::Next() {
  // Only regular files are opened ahead: opening anything else may wait
  // (a named pipe for its writer), and must not hold up the files before.
  while (next_ < inputs_.size() && started_.size() < ahead_ + 1 &&
         (started_.empty() || inputs_[next_].regular || inputs_[next_].problem)) {
    started_.push_back(Open(inputs_[next_++]));
  }
  if (started_.empty()) return std::nullopt;
  Opened o = std::move(started_.front());
  started_.pop_front();
  return o;
}

FileStreams::~FileStreams() {
  // A stream's threads use its file until the stream is drained.
  std::vector<evtx::SableMapPtr> run;
  for (Opened& o : started_) {
    if (o.events) {
      while (o.events->RecvAll(run)) run.clear();
    }
    if (o.file) o.file->Close();
  }
}

}  // namespace quarry
