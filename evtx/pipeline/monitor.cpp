// Following a live event log file: a polling task finds new and changed
// chunks, a dispatch task starts each chunk's event worker, and a merging
// task delivers their events in the order the chunks were sent.
//
// Chunks are recognised by the record identifiers their headers hold, not
// by their position, so a wrapped log's overwritten chunks count as new.
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <thread>
#include <vector>

#include "datastructs/sorted_slice.h"
#include "datastructs/synced_set.h"
#include "evtx/format/file.h"
#include "log/log.h"

namespace evtx {

namespace {

// How many fully loaded chunks may wait between polling and dispatch.
constexpr size_t kChunkQueueCapacity = 4;
// How many event maps may wait for the caller.
constexpr size_t kEventQueueCapacity = 42;
// A header counting this many chunks cannot grow any further.
constexpr uint16_t kMaxChunkCount = 0xFFFF;

// Closes a queue when the producing task leaves, by whatever way.
template <class T>
struct CloseOnExit {
  datastructs::ChanPtr<T> queue;
  ~CloseOnExit() { queue->Close(); }
};

// Sends every event of one chunk's event queue on `out`, in order, until the
// chunk's event task closes it: what is queued is taken and passed on in
// one run (the event task hands its events over in runs too).
void ForwardChunkEvents(datastructs::Chan<SableMapPtr>& events, datastructs::Chan<SableMapPtr>& out) {
  std::vector<SableMapPtr> run;
  while (events.RecvAll(run)) {
    if (!out.SendAll(run)) return;
  }
}

// Lets the calling thread, a pure relay between queues, be woken without
// taking the processor from the thread that woke it. Otherwise, once the
// caller falls behind and the event queue is full, each event the caller
// takes wakes the merging task at once, which refills the one free place
// and sleeps again: two thread switches per event. Deferred, the merging
// task refills the queue in one go while the caller handles what it took.
void DeferWakeUps() {
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
}

bool StopRequested(datastructs::Chan<bool>& stop) {
  bool closed = false;
  return stop.TryRecv(&closed).has_value() || closed;
}

}  // namespace

datastructs::ChanPtr<ChunkPtr> File::monitorChunks(datastructs::ChanPtr<bool> stop, std::chrono::nanoseconds sleep) {
  auto cc = datastructs::MakeChan<ChunkPtr>(kChunkQueueCapacity);
  std::thread([this, stop, sleep, cc]() {
    CloseOnExit<ChunkPtr> closer{cc};
    datastructs::SyncedSet<int64_t> markedChunks;
    bool firstLoopFlag = !monitorExisting_;
    for (uint64_t pass = 1;; ++pass) {
      // A file that can no longer be read cannot be followed any further.
      if (errors::Error err = ParseFileHeader()) {
        LogErrorAndExit(errors::Error::New("Monitoring stopped: cannot read the file header: " + err.message()));
      }
      if (StopRequested(*stop)) return;

      // Only this task writes Header, so reading it here needs no lock.
      const uint16_t chunkCount = Header.ChunkCount;
      const int64_t chunkDataOffset = Header.ChunkDataOffset;
      datastructs::SyncedSet<int64_t> curChunks;
      datastructs::SortedSlice<ChunkPtr> toSend(chunkCount);
      for (uint16_t i = 0; i < chunkCount; ++i) {
        auto [chunk, err] = FetchRawChunk(chunkDataOffset + static_cast<int64_t>(i) * ChunkSize);
        const int64_t first = chunk->Header.FirstEventRecID;
        const int64_t last = chunk->Header.LastEventRecID;
        curChunks.Add(first, last);
        if (markedChunks.Contains(first, last)) continue;
        if (err) {
          if (!errors::IsEOF(err)) {
            LogErrorAndExit(errors::Error::New("Monitoring stopped: cannot read a chunk header: " + err.message()));
          }
          // Counted but not on disk yet: unmarked, so looked at next pass.
          continue;
        }
        markedChunks.Add(first, last);
        if (firstLoopFlag) continue;
        toSend.Insert(std::move(chunk));
      }
      // Identifiers of chunks that vanished or were overwritten are forgotten.
      markedChunks = markedChunks.Intersect(curChunks);

      size_t sent = 0;
      toSend.ForEachAscending([&](const ChunkPtr& raw) {
        auto [chunk, err] = FetchChunk(raw->Offset);
        if (err) {
          // Stays marked: taken up again only once its identifiers change.
          if (!errors::IsEOF(err)) LogError(err);
          return;
        }
        if (cc->Send(std::move(chunk))) ++sent;
      });
      Debugf("Monitoring pass {}: {} chunks counted, {} sent", pass, chunkCount, sent);

      if (chunkCount == kMaxChunkCount) {
        Infof("Monitoring stopped:\u00a0maximum chunk number reached");
        return;
      }
      if (sleep > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(sleep);
      firstLoopFlag = false;
    }
  }).detach();
  return cc;
}

datastructs::ChanPtr<SableMapPtr> File::MonitorEvents(datastructs::ChanPtr<bool> stop,
                                                      std::initializer_list<std::chrono::nanoseconds> sleep) {
  const std::chrono::nanoseconds pause = sleep.size() > 0 ? *sleep.begin() : DefaultMonitorSleep;
  auto cgem = datastructs::MakeChan<SableMapPtr>(kEventQueueCapacity);
  std::thread([this, stop, pause, cgem]() {
    CloseOnExit<SableMapPtr> closer{cgem};
    auto chanQueue = datastructs::MakeChan<datastructs::ChanPtr<SableMapPtr>>(static_cast<size_t>(MaxJobs));
    std::thread([this, stop, pause, chanQueue]() {
      CloseOnExit<datastructs::ChanPtr<SableMapPtr>> closer{chanQueue};
      auto cc = monitorChunks(stop, pause);
      // The polling task keeps no reference to a chunk it has sent, so the
      // chunk passes to its event worker as it is.
      while (auto chunk = cc->Recv()) chanQueue->Send(Chunk::Events(std::move(*chunk)));
    }).detach();
    // After starting the dispatch task, which must not inherit it.
    DeferWakeUps();
    while (auto events = chanQueue->Recv()) ForwardChunkEvents(**events, *cgem);
  }).detach();
  return cgem;
}

}  // namespace evtx
