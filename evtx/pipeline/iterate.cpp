// A whole file's events as one ordered stream: chunks ordered by their first
// record number, converted in parallel, delivered strictly in order.
#include <thread>
#include <vector>

#include "datastructs/sorted_slice.h"
#include "evtx/core/processors.h"
#include "evtx/format/file.h"
#include "log/log.h"

namespace evtx {

std::vector<ChunkPtr> File::OrderedChunks() {
  auto [slots, err] = ChunkSlots();
  if (err) LogError(err);
  datastructs::SortedSlice<ChunkPtr> sorted;
  sorted.Reserve(slots.size());
  for (const int64_t offset : slots) {
    auto [chunk, err] = FetchRawChunk(offset);
    if (!err) {
      sorted.Insert(std::move(chunk));
    } else if (!errors::IsEOF(err)) {
      LogError(err);
    }
  }
  std::vector<ChunkPtr> ordered;
  ordered.reserve(sorted.Len());
  sorted.ForEachAscending([&](const ChunkPtr& c) { ordered.push_back(c); });
  return ordered;
}

datastructs::ChanPtr<ChunkPtr> File::Chunks() {
  auto out = datastructs::MakeChan<ChunkPtr>(0);
  std::thread([this, out]() {
    for (ChunkPtr& c : OrderedChunks()) out->Send(std::move(c));
    out->Close();
  }).detach();
  return out;
}

datastructs::ChanPtr<SableMapPtr> File::FastEvents() {
  auto out = datastructs::MakeChan<SableMapPtr>(42);
  std::thread([this, out]() {
    auto pending = datastructs::MakeChan<datastructs::ChanPtr<SableMapPtr>>(static_cast<size_t>(MaxJobs));
    std::thread([this, pending]() {
      // The merger may share its consumer's processor; the loader, the
      // header reader and the chunk workers started from here use them all.
      UseAllProcessors();
      // Lines about the file's chunks and records name it.
      auto source = std::make_shared<const std::string>(path());
      logging::LogSubject subject(*source);
      if (ChunksClaimed() > Header.ChunkCount) {
        Warnf("Dirty file header claims {} chunks, {} found", ChunksClaimed(), Header.ChunkCount);
      }
      auto chunks = Chunks();
      while (auto raw = chunks->Recv()) {
        auto [chunk, err] = FetchChunk((*raw)->Offset);
        if (err) {
          if (!errors::IsEOF(err)) LogError(err);
          continue;
        }
        chunk->Source = source;
        pending->Send(Chunk::Events(std::move(chunk)));
      }
      pending->Close();
    }).detach();
    std::vector<SableMapPtr> run;
    while (auto events = pending->Recv()) {
      while ((*events)->RecvAll(run)) {
        if (logging::Enabled(logging::LDebug)) {
          for (const SableMapPtr& map : run) LogDebug(DebugString(*map));
        }
        out->SendAll(run);
      }
    }
    out->Close();
  }).detach();
  return out;
}

}  // namespace evtx
