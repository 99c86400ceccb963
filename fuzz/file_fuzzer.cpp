// A whole event log file: opened as the dump tool opens it (dirty headers
// repaired), its chunks ordered and loaded, every event delivered by
// FastEvents, read the ways the dump tool reads it and rendered as JSON;
// then the same file through the chunk stream that prints it, its events
// written as text and made into maps by turns.
#include <cstddef>
#include <cstdint>
#include <string>

#include "evtx/core/settings.h"
#include "evtx/format/file.h"
#include "evtx/map/sable.h"
#include "evtx/pipeline/chunk_stream.h"
#include "fuzz/support.h"

namespace {

// Every other event as text, the rest as maps written as JSON.
class TextByTurns final : public evtx::EventTextMaker {
 public:
  void Add(evtx::DecodedEvent& event, evtx::ChunkText& out) override {
    if (++count_ % 2 == 0) {
      if (event.AppendText(out)) out.Append('\n');
      return;
    }
    if (evtx::SableMapPtr map = event.Map()) out.Append(evtx::ToJSON(*map));
  }

 private:
  size_t count_ = 0;  // one thread decodes
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::QuietLogs();
  // As the dump tool has it: events rendered by the threads that decode them.
  evtx::RenderInWorkers = true;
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

  TextByTurns maker;
  evtx::ChunkStream stream({input.path()}, maker, 1);
  evtx::ChunkStream::Piece piece;
  while (stream.Next(&piece)) {
  }
  return 0;
}
