// Following a live event log file: a polling task finds the records not yet
// delivered (see follower.h), looking again as soon as the file changes or
// a pause has passed (see file_watch.h), a dispatch task starts each chunk's event
// worker, and a merging task delivers their events in the order the chunks
// were sent, noting which file each run of events came from.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "evtx/format/file.h"
#include "evtx/pipeline/file_watch.h"
#include "evtx/pipeline/follower.h"
#include "log/log.h"

namespace evtx {

namespace {

// How many fully loaded chunks may wait between polling and dispatch.
constexpr size_t kChunkQueueCapacity = 4;
// How many event maps may wait for the caller.
constexpr size_t kEventQueueCapacity = 42;
// A header counting this many chunks cannot grow any further.
constexpr uint16_t kMaxChunkCount = 0xFFFF;
// When woken by changes, how soon and how many times running what a pass
// left unsure (a header read mid-write, a chunk cut short) is looked at
// again before waiting for the next change or the pause.
constexpr std::chrono::milliseconds kLookAgainAfter{10};
constexpr int kLookAgainTimes = 5;
// Woken by changes, passes start at least this far apart: a log written
// without a break is looked at no more than 100 times a second, so that
// the cost of a pass (a chunk reloaded, a flush and a bookmark written) is
// paid for several records, while records are still read within about
// this time of being written (and the first after a quiet spell within a
// few milliseconds).
constexpr std::chrono::milliseconds kLeastBetweenPasses{10};

// Closes a queue when the producing task leaves, by whatever way.
template <class T>
struct CloseOnExit {
  datastructs::ChanPtr<T> queue;
  ~CloseOnExit() { queue->Close(); }
};

// Sends every event of one chunk's event queue on `out`, in order, until the
// chunk's event task closes it: what is queued is taken and passed on in
// one run (the event task hands its events over in runs too).
// Returns the number of events sent.
uint64_t ForwardChunkEvents(datastructs::Chan<SableMapPtr>& events, datastructs::Chan<SableMapPtr>& out) {
  std::vector<SableMapPtr> run;
  uint64_t sent = 0;
  while (events.RecvAll(run)) {
    const size_t n = run.size();
    if (!out.SendAll(run)) return sent;
    sent += n;
  }
  return sent;
}

// One chunk's event queue, with the log the chunk was read from.
struct ChunkEvents {
  datastructs::ChanPtr<SableMapPtr> events;
  EventSource source;
};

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

datastructs::ChanPtr<File::MonitoredChunk> File::monitorChunks(datastructs::ChanPtr<bool> stop,
                                                              std::chrono::nanoseconds sleep) {
  auto cc = datastructs::MakeChan<MonitoredChunk>(kChunkQueueCapacity);
  Follower::Start start = monitorExisting_ ? Follower::Start::kFromOldest : Follower::Start::kAfterExisting;
  if (monitorAfter_) start = Follower::Start::kAfterRecord;
  std::thread([this, stop, sleep, cc, start, after = monitorAfter_.value_or(0)]() {
    CloseOnExit<MonitoredChunk> closer{cc};
    Follower follower(*this, start, after);
    // Changes to the file cut each pause short: a record written is read
    // within milliseconds rather than up to a pause later.
    FileWatch watch(path());
    auto send = [&cc](ChunkPtr chunk, const EventSource& source) {
      return cc->Send(MonitoredChunk{std::move(chunk), source});
    };
    watch.Follow(Identity());
    uint64_t watchedFiles = 0;
    int lookAgainSoon = 0;
    for (uint64_t pass = 1;; ++pass) {
      const auto passStart = std::chrono::steady_clock::now();
      follower.ReadHeader();
      if (StopRequested(*stop)) return;
      const size_t sent = follower.Pass(send);
      // Only this task writes Header, so reading it here needs no lock.
      const uint16_t chunkCount = Header.ChunkCount;
      Debugf("Monitoring pass {}: {} chunks counted, {} sent", pass, chunkCount, sent);

      if (chunkCount == kMaxChunkCount) {
        Infof("Monitoring stopped:\u00a0maximum chunk number reached");
        return;
      }
      // The file a pass has taken up (after a rotation) is watched from now.
      if (follower.FilesTakenUp() != watchedFiles) {
        watchedFiles = follower.FilesTakenUp();
        watch.Follow(Identity());
      }
      // What a pass left to look at again is looked at soon, though the
      // file may not change again; a few times, then after each pause.
      lookAgainSoon = follower.LookAgain() && watch.Active() ? lookAgainSoon + 1 : 0;
      if (lookAgainSoon > 0 && lookAgainSoon <= kLookAgainTimes) {
        watch.Wait(std::min<std::chrono::nanoseconds>(sleep, kLookAgainAfter));
      } else {
        watch.Wait(sleep, passStart + kLeastBetweenPasses);
      }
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
    auto chanQueue = datastructs::MakeChan<ChunkEvents>(static_cast<size_t>(MaxJobs));
    std::thread([this, stop, pause, chanQueue]() {
      CloseOnExit<ChunkEvents> closer{chanQueue};
      auto cc = monitorChunks(stop, pause);
      // The polling task keeps no reference to a chunk it has sent, so the
      // chunk passes to its event worker as it is.
      while (auto sent = cc->Recv()) chanQueue->Send(ChunkEvents{Chunk::Events(std::move(sent->chunk)), sent->source});
    }).detach();
    // After starting the dispatch task, which must not inherit it.
    DeferWakeUps();
    uint64_t delivered = 0;
    std::optional<EventSource> current;
    while (auto chunk = chanQueue->Recv()) {
      if (!current || current->file != chunk->source.file || current->generation != chunk->source.generation) {
        current = chunk->source;
        current->firstEvent = delivered + 1;
        AddEventSource(*current);
      }
      delivered += ForwardChunkEvents(*chunk->events, *cgem);
    }
  }).detach();
  return cgem;
}

void File::AddEventSource(const EventSource& source) {
  std::lock_guard<std::mutex> lock(sourcesMu_);
  // A source whose chunks yielded no event is replaced by the next.
  if (!sources_.empty() && sources_.back().firstEvent == source.firstEvent) sources_.pop_back();
  sources_.push_back(source);
}

EventSource File::SourceOfEvent(uint64_t n) {
  std::lock_guard<std::mutex> lock(sourcesMu_);
  auto after = std::upper_bound(sources_.begin(), sources_.end(), n,
                                [](uint64_t v, const EventSource& s) { return v < s.firstEvent; });
  if (after == sources_.begin()) return EventSource{};
  return *(after - 1);
}

}  // namespace evtx
