// A whole file's events as one ordered stream: chunks ordered by their first
// record number, converted in parallel, delivered strictly in order.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "evtx/core/processors.h"
#include "evtx/format/file.h"
#include "evtx/pipeline/chunk_order.h"
#include "log/log.h"

namespace evtx {

namespace {

// Below this many chunks one thread reads the headers: a thread made costs
// about as much as a few hundred header reads.
constexpr size_t kSplitHeaderReads = 4096;
// The least reads of a part shared with threads that run anyway.
constexpr size_t kSharedPartReads = 128;

}  // namespace

namespace {

// Calls read(i) for every slot index below `slots`, on `readers` threads
// or through `share`, and returns once every slot is read.
void ReadSlots(size_t slots, unsigned readers, const File::ShareParts* share,
               const std::function<void(size_t from, size_t to)>& read) {
  size_t parts = slots < kSplitHeaderReads ? 1 : std::max<size_t>(1, std::min<size_t>(readers, 64));
  // Threads that share the parts may join late: smaller parts, so that the
  // first does not keep a large share of the reads to itself.
  if (share != nullptr && parts > 1) parts = std::min(8 * parts, slots / kSharedPartReads);
  const auto readPart = [&](size_t part) {
    read(slots * part / parts, slots * (part + 1) / parts);
  };
  if (share != nullptr && parts > 1) {
    (*share)(parts, readPart);
    return;
  }
  std::vector<std::unique_ptr<ThreadElsewhere>> others;
  for (size_t part = 1; part < parts; ++part) {
    others.push_back(std::make_unique<ThreadElsewhere>([&readPart, part] { readPart(part); }));
    if (!others.back()->started()) readPart(part);
  }
  readPart(0);
}  // joined

// A description of its own of the file open at `fd`, for a thread that
// reads it many times while others do too: reads of one description from
// several processors at once all count references to it and keep its
// read-ahead state, which moves from processor to processor read by read.
// The shared one where the file cannot be opened again, or for few reads.
class OwnDescription {
 public:
  OwnDescription(int fd, size_t reads) : shared_(fd) {
    if (reads < kSharedPartReads) return;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    own_ = ::open(path, O_RDONLY | O_CLOEXEC);
  }
  ~OwnDescription() {
    if (own_ >= 0) ::close(own_);
  }
  OwnDescription(const OwnDescription&) = delete;
  OwnDescription& operator=(const OwnDescription&) = delete;
  int fd() const { return own_ >= 0 ? own_ : shared_; }

 private:
  int shared_;
  int own_ = -1;
};

// The slots listed; a failure to list them all is logged, and the slots
// found before it are kept.
std::vector<int64_t> ListedSlots(File& file) {
  auto [slots, err] = file.ChunkSlots();
  if (err) LogError(err);
  return std::move(slots);
}

}  // namespace

std::vector<ChunkPtr> File::OrderedChunks(unsigned readers, const ShareParts* share) {
  const std::vector<int64_t> slots = ListedSlots(*this);
  // Each slot's header; what went wrong is told afterwards, in slot order,
  // by this thread.
  std::vector<std::pair<ChunkPtr, errors::Error>> read(slots.size());
  ReadSlots(slots.size(), readers, share, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) read[i] = ReadRawChunk(slots[i]);
  });
  std::vector<ChunkPtr> ordered;
  ordered.reserve(slots.size());
  for (auto& [chunk, err] : read) {
    if (!err) {
      ordered.push_back(std::move(chunk));
    } else if (!errors::IsEOF(err)) {
      LogError(err);
    }
  }
  // The order of a sorted list filled in slot order (chunks of equal first
  // record numbers the later slot first), in n log n steps: a list kept in
  // order by insertion moves every chunk for each one inserted below them,
  // the common case of chunks stored in ascending order.
  std::reverse(ordered.begin(), ordered.end());
  std::stable_sort(ordered.begin(), ordered.end(), [](const ChunkPtr& a, const ChunkPtr& b) { return a->Less(*b); });
  return ordered;
}

std::vector<int64_t> OrderedChunkOffsets(File& file, unsigned readers, const File::ShareParts* share) {
  const std::vector<int64_t> slots = ListedSlots(file);
  struct Place {
    int64_t firstRecord = 0;
    int64_t offset = 0;
    errors::Error err;
  };
  std::vector<Place> read(slots.size());
  // Each header read into the reading thread's stack, as ReadRawChunk
  // reads it, but with nothing allocated: no chunk of the file is decoded
  // before the pass ends.
  ReadSlots(slots.size(), readers, share, [&](size_t from, size_t to) {
    const OwnDescription own(file.fd(), to - from);
    for (size_t i = from; i < to; ++i) {
      uint8_t bytes[ChunkHeaderSize];
      Place& place = read[i];
      place.offset = slots[i];
      place.err = file.ReadChunkHeader(own.fd(), slots[i], bytes);
      if (!place.err) {
        ChunkHeader header;
        DecodeChunkHeader(bytes, &header);
        place.firstRecord = header.NumFirstRecLog;
      }
    }
  });
  std::vector<Place> ordered;
  ordered.reserve(slots.size());
  for (Place& place : read) {
    if (!place.err) {
      ordered.push_back(std::move(place));
    } else if (!errors::IsEOF(place.err)) {
      LogError(place.err);
    }
  }
  // The order OrderedChunks gives.
  std::reverse(ordered.begin(), ordered.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Place& a, const Place& b) { return a.firstRecord < b.firstRecord; });
  std::vector<int64_t> offsets;
  offsets.reserve(ordered.size());
  for (const Place& place : ordered) offsets.push_back(place.offset);
  return offsets;
}

datastructs::ChanPtr<ChunkPtr> File::Chunks() {
  auto out = datastructs::MakeChan<ChunkPtr>(0);
  std::thread([this, out]() {
    for (ChunkPtr& c : OrderedChunks()) out->Send(std::move(c));
    out->Close();
  }).detach();
  return out;
}

namespace {

// A chunk on its way to the merger: its events, and the lines that loading
// and decoding it wrote, written when the merger reaches it, so that they
// come out in chunk order however many chunks are decoded at once.
struct PendingChunk {
  datastructs::ChanPtr<SableMapPtr> events;  // none: the chunk did not load
  std::shared_ptr<HeldLines> lines;
};

}  // namespace

datastructs::ChanPtr<SableMapPtr> File::FastEvents() {
  auto out = datastructs::MakeChan<SableMapPtr>(42);
  std::thread([this, out]() {
    auto pending = datastructs::MakeChan<PendingChunk>(static_cast<size_t>(MaxJobs));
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
        auto lines = std::make_shared<HeldLines>();
        logging::LineHolder* const before = logging::HoldLines(lines.get());
        auto [chunk, err] = FetchChunk((*raw)->Offset);
        if (err && !errors::IsEOF(err)) LogError(err);
        logging::HoldLines(before);
        if (err) {
          if (!lines->lines.empty()) pending->Send(PendingChunk{nullptr, std::move(lines)});
          continue;
        }
        chunk->Source = source;
        auto events = Chunk::Events(std::move(chunk), lines);
        pending->Send(PendingChunk{std::move(events), std::move(lines)});
      }
      pending->Close();
    }).detach();
    std::vector<SableMapPtr> run;
    while (auto chunk = pending->Recv()) {
      // The whole chunk first: its lines stand before its events.
      if (chunk->events != nullptr) {
        while (chunk->events->RecvAll(run)) {
        }
      }
      chunk->lines->WriteAll();
      if (run.empty()) continue;
      if (logging::Enabled(logging::LDebug)) {
        for (const SableMapPtr& map : run) LogDebug(DebugString(*map));
      }
      out->SendAll(run);
    }
    out->Close();
  }).detach();
  return out;
}

}  // namespace evtx
