// A chunk's event stream: its records decoded in order by a chunk worker.
#include <memory>
#include <string_view>
#include <vector>

#include "evtx/format/chunk.h"
#include "evtx/format/event.h"
#include "evtx/pipeline/chunk_stream.h"
#include "evtx/pipeline/chunk_workers.h"
#include "log/log.h"

namespace evtx {

namespace {

// Events of a chunk handed to its queue at once.
constexpr size_t kEventRun = 32;

// Each event's map into the chunk's queue, in runs: one wake-up of the
// receiver a run.
class MapRuns final : public EventTextMaker {
 public:
  explicit MapRuns(datastructs::Chan<SableMapPtr>& out) : out_(out) { run_.reserve(kEventRun); }
  void Add(DecodedEvent& event, ChunkText&) override {
    SableMapPtr map = event.Map();
    if (map == nullptr) return;
    run_.push_back(std::move(map));
    if (run_.size() == kEventRun) out_.SendAll(run_);
  }
  void Finish() { out_.SendAll(run_); }

 private:
  datastructs::Chan<SableMapPtr>& out_;
  std::vector<SableMapPtr> run_;
};

}  // namespace

datastructs::ChanPtr<SableMapPtr> Chunk::Events(std::shared_ptr<Chunk> chunk, std::shared_ptr<HeldLines> held) {
  auto out = datastructs::MakeChan<SableMapPtr>(chunk->EventOffsets.size());
  RunChunkTask([chunk = std::move(chunk), out, held = std::move(held)]() {
    const std::string_view path = chunk->Source ? std::string_view(*chunk->Source) : std::string_view();
    const logging::LogSubject subject(path);
    logging::LineHolder* const before = held != nullptr ? logging::HoldLines(held.get()) : nullptr;
    MapRuns maker(*out);
    ChunkText unused;  // the maps carry the events
    DecodeChunk(*chunk, path, maker, unused);
    maker.Finish();
    if (held != nullptr) logging::HoldLines(before);
    out->Close();
  });
  return out;
}

}  // namespace evtx
