// A whole event log file: opened as the dump tool opens it (dirty headers
// repaired), its chunks ordered and loaded, every event delivered by
// FastEvents, read the ways the dump tool reads it and rendered as JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "evtx/format/file.h"
#include "evtx/map/sable.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::AwaitLibraryThreads await;
  fuzzing::MemFile input(data, size);
  if (!input.ok()) return 0;
  auto [file, err] = evtx::OpenDirty(input.path());
  std::string text = file->Header.String();
  if (err) return 0;  // the dump tool reports the error and goes on

  auto events = file->FastEvents();
  while (auto map = events->Recv()) {
    const evtx::SableMap& m = **map;
    text.clear();
    evtx::AppendJSON(text, m);
    evtx::UTCTime created = evtx::UTCTime::Zero();
    (void)m.GetTime(evtx::SystemTimePath(), &created);
    text += m.Channel();
    text += std::to_string(m.EventID());
  }
  file->Close();
  return 0;
}
