// Files dumped as text, chunk by chunk: the programs' fast way to print
// every event of a run of files in order.
//
// Where FastEvents hands its consumer event maps one by one, here the
// thread that decodes a chunk also makes its events' text, all of it into
// one buffer, and the consumer takes whole chunks in order. Threads meet
// once per chunk at most: the consumer decodes chunks itself whenever the
// next one to print is not ready, so on one processor everything runs on
// the consumer's thread with no hand-off at all, and on more the helper
// threads decode ahead while the consumer writes. The files are one
// sequence: the next file is opened and its chunks decoded while the
// current one is written.
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/error.h"
#include "evtx/core/processors.h"
#include "evtx/format/file.h"
#include "evtx/core/spinning_mutex.h"
#include "log/log.h"

namespace evtx {

// The text made of one chunk's events, and the log lines its decoding
// wrote, each kept with the place in the text where it was written.
class ChunkText final : public logging::LineHolder {
 public:
  struct HeldLine {
    size_t at;  // length of the text when the line was written
    std::string line;
  };

  std::string_view Text() const { return std::string_view(room_.data(), used_); }
  const std::vector<HeldLine>& Held() const { return held_; }
  // Events the maker took into the text (or left out by its own choice).
  size_t Events() const { return events_; }
  void CountEvent() { ++events_; }

  void Append(std::string_view text) {
    if (room_.size() - used_ < text.size()) Grow(text.size());
    text.copy(room_.data() + used_, text.size());
    used_ += text.size();
  }
  void Append(char c) {
    if (used_ == room_.size()) Grow(1);
    room_[used_++] = c;
  }
  void Hold(std::string line) override { held_.push_back({used_, std::move(line)}); }

  // Empties the text, keeping its room for the next chunk (unless a chunk
  // made it exceptionally large).
  void Clear();
  // Gives the pages of its room back to the system now, on this thread.
  // The room's memory is about to be freed: the process's last thread
  // would otherwise give back every thread's pages one by one as it ends.
  void GiveBackRoom();

 private:
  friend class DecodedEvent;
  void Grow(size_t n);

  // Its whole size is room made for writers; the first used_ bytes hold
  // the text.
  std::string room_;
  size_t used_ = 0;
  std::vector<HeldLine> held_;
  size_t events_ = 0;
};

// An event whose body parsed without error, as an EventTextMaker gets it:
// taken once, either as its text or as its event map.
class DecodedEvent {
 public:
  DecodedEvent(const Fragment& fragment, Chunk& chunk, int64_t recordID, std::string_view path)
      : fragment_(&fragment), chunk_(&chunk), recordID_(recordID), path_(path) {}
  // An event whose map had to be made already.
  DecodedEvent(SableMapPtr made, std::string_view path) : made_(std::move(made)), path_(path) {}
  DecodedEvent(const DecodedEvent&) = delete;
  DecodedEvent& operator=(const DecodedEvent&) = delete;

  // Appends the event's text in the chosen form (what printing the map
  // would write); false, nothing appended, when the event gives no map.
  bool AppendText(ChunkText& out);
  // The event map, as FastEvents would deliver it; none when the event
  // gives none.
  SableMapPtr Map();
  // The file the event comes from.
  std::string_view Path() const { return path_; }
  // The decoded record, for a maker that makes its text itself; none for
  // an event whose map was made already (then Map gives it).
  const Fragment* fragment() const { return fragment_; }
  Chunk* chunk() const { return chunk_; }
  int64_t recordID() const { return recordID_; }

 private:
  const Fragment* fragment_ = nullptr;
  Chunk* chunk_ = nullptr;
  int64_t recordID_ = 0;
  SableMapPtr made_;
  std::string_view path_;
};

// Makes the text of events, on the threads that decode them: several at
// once, so it must keep no state of its own between calls that is not
// safe to share.
class EventTextMaker {
 public:
  virtual ~EventTextMaker() = default;
  // Called for each event of a chunk that converts, in record order.
  virtual void Add(DecodedEvent& event, ChunkText& out) = 0;
};

// Every record of a loaded chunk of the file `path`, in order, handed to
// `maker` with `out`: a record whose body fails to parse is left out after
// taking its share of the chunk's conversion budget, and one that damage
// may cover is kept only when its event's record id is its header's (a
// body overwritten with other bytes can still decode, into an event that
// never was). Chunk::Events and the stream both decode this way.
void DecodeChunk(Chunk& chunk, std::string_view path, EventTextMaker& maker, ChunkText& out);

class ChunkStream {
 public:
  // One step of the stream. Each file starts with a piece of its own: what
  // opening it reported (OpenDirty; no chunk of the file follows an error)
  // and the lines that reading its chunk headers wrote. Then each chunk
  // that loads comes, in ascending first record number, with its text and
  // the lines its loading and decoding wrote.
  struct Piece {
    size_t file = 0;  // index among the stream's paths
    bool fileStart = false;
    errors::Error openError;
    // With fileStart: how many chunk pieces of the file follow.
    size_t chunks = 0;
    const ChunkText* text = nullptr;
  };

  // Starts on `paths`, in order; events are made into text by `maker`.
  // `threads` decode, the consumer's included (0: MaxJobs, one per
  // processor the process could use when it started unless capped). At
  // most 8 x threads + 8 chunks' pieces exist at once, no more than 136
  // unless that is less than 4 x threads + 4, and twice as many pieces in
  // all (1 for one thread), so memory stays bounded whatever the files'
  // sizes.
  ChunkStream(std::vector<std::string> paths, EventTextMaker& maker, unsigned threads = 0);
  // Stops the helper threads; pieces not taken are dropped.
  ~ChunkStream();
  ChunkStream(const ChunkStream&) = delete;
  ChunkStream& operator=(const ChunkStream&) = delete;

  // The next piece in order, valid until the next call; false after the
  // last. Called by one thread only, which may decode chunks meanwhile.
  bool Next(Piece* piece);

  // The decoding threads it was given (after choosing for 0).
  unsigned threads() const { return threads_; }

 private:
  struct FileChunks;
  struct Opened;
  struct Job;
  struct Slot;
  struct Rooms;
  enum class Claim { Got, Wait, NoMore };

  // Claims the next job; hands out the next file's start meanwhile when it
  // is ready, setting *startHelpers when the helpers are to start now.
  Claim TryClaimLocked(Job* job, bool* startHelpers);
  // Claims a job and, when it got one, runs it with the lock let go.
  Claim ClaimAndRunLocked(std::unique_lock<SpinningMutex>& lock, unsigned worker);
  // Whether a job could be claimed now.
  bool WorkForAnotherLocked() const;
  // Whether a file may be opened ahead now.
  bool OpenAheadLocked() const;
  // Does the job (into its slot, for a chunk), with the lock let go.
  void Run(Job& job);
  // Marks the job done and wakes whoever waits for it.
  void FinishLocked(const Job& job);
  void RunOpen(Job& job);
  void HandOutStartLocked(bool* startHelpers);
  void RunChunk(Job& job, Slot& slot);
  void Help(unsigned worker);
  // Runs part(k) for every k below `parts` on this thread and on the
  // helpers (started now if they were not), and returns once all are done.
  void ShareParts(size_t parts, const std::function<void(size_t)>& part);
  void StartHelpers();
  // Starts the helpers numbered 2 x worker and the one after (those
  // wanted), then helps as `worker` until the stream stops.
  void StartAndHelp(unsigned worker);

  const std::vector<std::string> paths_;
  EventTextMaker& maker_;
  const unsigned threads_;
  const uint64_t window_;
  const size_t spareRooms_;  // rooms a thread keeps at most
  const uint64_t slotCount_;  // pieces at most, chunks' at most window_

  SpinningMutex mu_;
  SpinningCondition pieceDone_;   // the consumer waits here
  SpinningCondition roomOrWork_;  // helpers wait here
  SpinningCondition partsDone_;   // ShareParts waits here
  SpinningCondition stopped_;     // helpers with nothing left wait here
  // The parts of chunk headers being read (ShareParts), while they are.
  const std::function<void(size_t)>* parts_ = nullptr;
  size_t partsTotal_ = 0;
  size_t nextPart_ = 0;
  size_t partsLeft_ = 0;  // not done yet
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<Rooms[]> rooms_;  // by thread: 0 the consumer, helpers from 1
  uint64_t nextSeq_ = 0;  // sequence number of the next job handed out
  uint64_t taken_ = 0;    // pieces the consumer is done with
  uint64_t chunksOut_ = 0;  // chunks' pieces handed out and not yet taken
  uint64_t spareTotal_ = 0;  // rooms kept by the threads for their next chunks
  // The consumer holds pieces taken_ to taken_ + held_ - 1 (handed out),
  // and knows those below taken_ + seen_ done (at most kMostSeen).
  static constexpr uint64_t kMostSeen = 16;
  uint64_t held_ = 0;
  uint64_t seen_ = 0;
  bool consumerWaiting_ = false;
  unsigned helpersWaiting_ = 0;
  size_t nextFile_ = 0;   // the next file whose start is handed out
  // Files opened ahead, on any thread, from nextFile_ on (file n in place
  // n % aheadCount_): a run of small files would otherwise wait for one
  // opening after another. Made once, so that handing out files allocates
  // nothing while the lock is held.
  const size_t aheadCount_;
  std::unique_ptr<Opened[]> ahead_;
  Opened& AheadOf(size_t file) const;
  size_t nextOpen_ = 0;  // the next file to open
  std::shared_ptr<FileChunks> handing_;
  bool stopping_ = false;
  bool helpersStarted_ = false;
  unsigned helpersWanted_ = 0;  // helpers to start, once they start
  std::vector<std::unique_ptr<ThreadElsewhere>> helpers_;
};

}  // namespace evtx
