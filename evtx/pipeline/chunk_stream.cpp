#include "evtx/pipeline/chunk_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "evtx/core/arena.h"
#include "evtx/core/processors.h"
#include "evtx/core/settings.h"
#include "evtx/format/event.h"
#include "evtx/map/json_writer.h"
#include "evtx/pipeline/chunk_order.h"
#include "evtx/render/render_plan.h"

namespace evtx {

namespace {

// A chunk's text room above this is given back once the chunk is written.
constexpr size_t kRoomKept = size_t{16} << 20;
// The most threads a stream starts, whatever the processors.
constexpr unsigned kMaxThreads = 64;

unsigned ChooseThreads(unsigned asked) {
  if (asked == 0) asked = static_cast<unsigned>(std::max(1, MaxJobs));
  return std::min(asked, kMaxThreads);
}

// Lines of the calling thread held by `text` for the life of the object.
class HoldLinesIn {
 public:
  explicit HoldLinesIn(ChunkText& text) : before_(logging::HoldLines(&text)) {}
  ~HoldLinesIn() { logging::HoldLines(before_); }
  HoldLinesIn(const HoldLinesIn&) = delete;
  HoldLinesIn& operator=(const HoldLinesIn&) = delete;

 private:
  logging::LineHolder* before_;
};

}  // namespace

void DecodeChunk(Chunk& chunk, std::string_view path, EventTextMaker& maker, ChunkText& out) {
  // Kept by the thread from chunk to chunk.
  thread_local Arena eventArena(16384);
  ParseContext ctx;
  ctx.chunkArena = chunk.arena.get();
  ctx.eventArena = &eventArena;
  ctx.home = &chunk;
  size_t unconfirmed = 0;  // the next of chunk.Unconfirmed
  for (int32_t offset : chunk.EventOffsets) {
    ctx.cur = &eventArena;
    ctx.depth = 0;
    const Event e = chunk.ParseEvent(offset);
    const bool confirm = unconfirmed < chunk.Unconfirmed.size() && chunk.Unconfirmed[unconfirmed] == offset;
    if (confirm) ++unconfirmed;
    auto [fragment, err] = e.ParseBody(chunk, ctx);
    if (fragment != nullptr) {
      if (err) {
        // Dropped, but only after taking its share of the chunk's budget.
        FragmentEventMap(*fragment, chunk, e.Header.ID);
      } else if (confirm) {
        // A record that damage may cover is kept only when it is what its
        // header says: a body overwritten with other bytes can still
        // decode, into an event that never was.
        SableMapPtr map = FragmentEventMap(*fragment, chunk, e.Header.ID);
        if (map != nullptr && map->EventRecordID() == e.Header.ID) {
          DecodedEvent event(std::move(map), path);
          maker.Add(event, out);
        }
      } else {
        DecodedEvent event(*fragment, chunk, e.Header.ID, path);
        maker.Add(event, out);
      }
    }
    eventArena.Reset();
  }
}

void ChunkText::Clear() {
  used_ = 0;
  events_ = 0;
  held_.clear();
  if (room_.size() > kRoomKept) std::string().swap(room_);
}

void ChunkText::GiveBackRoom() {
  // Only whole pages inside the room: the allocator keeps its own words
  // at both ends of the block, and writes some at its start when the
  // block is freed.
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(room_.data());
  const uintptr_t from = (start + 64 + page - 1) & ~(page - 1);
  const uintptr_t to = (start + room_.size()) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  std::string().swap(room_);
  used_ = 0;
}

void ChunkText::Grow(size_t n) {
  // Doubled, so that a chunk's text costs few copies; what was made is
  // kept for the next chunk.
  room_.resize(std::max({used_ + n, 2 * room_.size(), size_t{1} << 16}));
}

bool DecodedEvent::AppendText(ChunkText& out) {
  if (made_ == nullptr && RenderInWorkers) {
    return WriteRenderedText(*fragment_, *chunk_, recordID_, out.room_, &out.used_);
  }
  SableMapPtr map = Map();
  if (map == nullptr) return false;
  thread_local std::string text;
  text.clear();
  AppendJSON(text, *map);
  out.Append(text);
  return true;
}

SableMapPtr DecodedEvent::Map() {
  if (made_ != nullptr) return std::move(made_);
  return FragmentEventMap(*fragment_, *chunk_, recordID_);
}

// A file whose chunks are being handed out, held by their jobs: the file
// is closed once the last of them is done.
struct ChunkStream::FileChunks {
  size_t index = 0;  // among the stream's paths
  FilePtr file;
  std::vector<int64_t> chunks;  // offsets, in delivery order
  size_t next = 0;
};

// What opening a file found, kept until its start is handed out.
struct ChunkStream::Opened {
  size_t file = 0;
  bool done = false;
  ChunkText text;  // the lines opening and reading its chunk headers wrote
  errors::Error openError;
  size_t chunks = 0;
  std::shared_ptr<FileChunks> handing;  // none without chunks
};

struct ChunkStream::Job {
  // Open: a file opened ahead (its piece is handed out once it is its
  // turn); Chunk: the piece of one chunk; Part: a part of the chunk
  // headers an opening reads (ShareParts).
  enum class Kind { Open, Chunk, Part } kind = Kind::Open;
  uint64_t seq = 0;
  size_t file = 0;
  std::shared_ptr<FileChunks> chunks;  // Kind::Chunk
  int64_t offset = 0;  // Kind::Chunk
  Opened* filling = nullptr;  // Kind::Open: its place among ahead_
  // Kind::Open: the threads that read its chunk headers, the job's
  // included; more than one only while no helper runs yet.
  unsigned readers = 1;
  size_t part = 0;  // Kind::Part
  // Kind::Chunk: the thread that runs it (0 the consumer, helpers from 1)
  // and the room its text is made in, one of that thread's.
  unsigned worker = 0;
  std::unique_ptr<ChunkText> room;
};

struct ChunkStream::Slot {
  bool done = false;
  Piece piece;
  ChunkText start;  // a file start's lines
  // A chunk's text, and the thread whose room it is.
  std::unique_ptr<ChunkText> room;
  unsigned maker = 0;
  bool chunk = false;  // the piece of a chunk (counted in chunksOut_)
};

// The rooms a thread made its chunks' texts in, back from the consumer.
// Each thread writes its own: a room written by one processor after
// another moves from cache to cache line by line as it is written, which
// costs a good part of a chunk's rendering; one a thread keeps stays in
// its processor's cache.
struct alignas(64) ChunkStream::Rooms {
  std::vector<std::unique_ptr<ChunkText>> spare;
};

ChunkStream::ChunkStream(std::vector<std::string> paths, EventTextMaker& maker, unsigned threads)
    : paths_(std::move(paths)),
      maker_(maker),
      threads_(ChooseThreads(threads)),
      // Room for every thread to be several chunks ahead of the consumer,
      // which then seldom finds its next piece still in the making: with
      // every processor decoding, a piece held up for a few hundred
      // microseconds (its thread waiting for a lock, or taken off its
      // processor) filled a window of four chunks a thread, and each
      // time every thread went to sleep until the consumer had taken
      // half of it. No more than 136 chunks unless that is less than four a
      // thread: the window's rooms are most of the stream's memory.
      window_(threads_ == 1 ? 1 : std::max(4 * threads_ + 4, std::min(8 * threads_ + 8, 136u))),
      // A thread keeps a few rooms more than its share of the window: a
      // room is made anew only when its thread has none back yet.
      spareRooms_(window_ / threads_ + 2),
      // Twice as many pieces as chunks: a file's start holds only the
      // lines its opening wrote, and a run of one-chunk logs would
      // otherwise have half the window taken by them.
      slotCount_(threads_ == 1 ? 1 : 2 * window_),
      slots_(new Slot[slotCount_]),
      rooms_(new Rooms[threads_]),
      // At most four files per thread ahead of the one whose start is next:
      // threads that find a file still opening open further ones meanwhile
      // instead of waiting to be woken.
      aheadCount_(4 * size_t{threads_}),
      ahead_(new Opened[aheadCount_]) {}

ChunkStream::Opened& ChunkStream::AheadOf(size_t file) const { return ahead_[file % aheadCount_]; }

ChunkStream::~ChunkStream() {
  {
    std::lock_guard<SpinningMutex> lock(mu_);
    stopping_ = true;
  }
  roomOrWork_.notify_all();
  stopped_.notify_all();
  helpers_.clear();  // joined
}

ChunkStream::Claim ChunkStream::TryClaimLocked(Job* job, bool* startHelpers) {
  for (;;) {
    if (stopping_) return Claim::NoMore;
    // Nothing else is ready before the headers are read.
    if (parts_ != nullptr && nextPart_ < partsTotal_) {
      job->kind = Job::Kind::Part;
      job->part = nextPart_++;
      return Claim::Got;
    }
    const bool room = nextSeq_ < taken_ + slotCount_;
    if (handing_ != nullptr) {
      if (!room || chunksOut_ == window_) return Claim::Wait;
      ++chunksOut_;
      slots_[nextSeq_ % slotCount_].chunk = true;
      job->kind = Job::Kind::Chunk;
      job->seq = nextSeq_++;
      job->file = handing_->index;
      job->chunks = handing_;
      job->offset = handing_->chunks[handing_->next++];
      if (handing_->next == handing_->chunks.size()) handing_.reset();
      return Claim::Got;
    }
    if (nextFile_ == paths_.size()) return Claim::NoMore;
    if (room && nextFile_ < nextOpen_ && AheadOf(nextFile_).done) {
      // The next file's start costs no job: its piece is what opening it
      // found, and its chunks are handed out next.
      HandOutStartLocked(startHelpers);
      continue;
    }
    if (OpenAheadLocked()) {
      // Its place was let go with the start of the file as many places
      // before it; the job fills it in.
      Opened& opened = AheadOf(nextOpen_);
      opened.file = nextOpen_++;
      opened.done = false;
      // A file that fails to open leaves no count of chunks of its own.
      opened.chunks = 0;
      job->kind = Job::Kind::Open;
      job->file = opened.file;
      job->filling = &opened;
      job->readers = helpersStarted_ ? 1 : threads_;
      return Claim::Got;
    }
    return Claim::Wait;
  }
}

bool ChunkStream::OpenAheadLocked() const {
  return nextOpen_ < paths_.size() && nextOpen_ - nextFile_ < aheadCount_;
}

bool ChunkStream::WorkForAnotherLocked() const {
  if (stopping_) return false;
  if (parts_ != nullptr && nextPart_ < partsTotal_) return true;
  const bool room = nextSeq_ < taken_ + slotCount_;
  if (handing_ != nullptr) return room && chunksOut_ < window_;
  if (nextFile_ == paths_.size()) return false;
  return (room && nextFile_ < nextOpen_ && AheadOf(nextFile_).done) || OpenAheadLocked();
}

void ChunkStream::RunOpen(Job& job) {
  Opened& o = *job.filling;
  HoldLinesIn hold(o.text);
  auto [file, err] = OpenDirty(paths_[job.file]);
  o.openError = std::move(err);
  if (o.openError) return;
  if (file->ChunksClaimed() > file->Header.ChunkCount) {
    Warnf("Dirty file header claims {} chunks, {} found", file->ChunksClaimed(), file->Header.ChunkCount);
  }
  auto chunks = std::make_shared<FileChunks>();
  chunks->index = job.file;
  const File::ShareParts share = [this](size_t parts, const std::function<void(size_t)>& part) {
    ShareParts(parts, part);
  };
  chunks->chunks = OrderedChunkOffsets(*file, job.readers, &share);
  chunks->file = std::move(file);
  o.chunks = chunks->chunks.size();
  if (!chunks->chunks.empty()) o.handing = std::move(chunks);
}

void ChunkStream::HandOutStartLocked(bool* startHelpers) {
  Opened* const o = &AheadOf(nextFile_);
  const uint64_t seq = nextSeq_++;
  ++nextFile_;
  Slot& slot = slots_[seq % slotCount_];
  slot.chunk = false;
  slot.start.Clear();
  // The lines opening wrote are the piece's.
  std::swap(slot.start, o->text);
  slot.piece = Piece{};
  slot.piece.file = o->file;
  slot.piece.text = &slot.start;
  slot.piece.fileStart = true;
  slot.piece.openError = std::move(o->openError);
  o->openError = errors::Error();
  slot.piece.chunks = o->chunks;
  if (o->handing != nullptr) {
    handing_ = std::move(o->handing);
    // Helpers pay only where there is more than one chunk to share: in
    // this file, or this one's and those of the files after it.
    if (!helpersStarted_ && threads_ > 1 && (handing_->chunks.size() > 1 || nextFile_ < paths_.size())) {
      // The last file's chunks need no more helpers than there are chunks
      // beside the one this thread decodes: a thread made and joined for
      // nothing costs about as much as a small chunk.
      helpersWanted_ = nextFile_ < paths_.size()
                           ? threads_ - 1
                           : static_cast<unsigned>(std::min<size_t>(threads_ - 1, handing_->chunks.size() - 1));
      helpersStarted_ = *startHelpers = true;
    }
  }
  slot.done = true;
  if (consumerWaiting_ && seq == taken_) pieceDone_.notify_one();
}

void ChunkStream::RunChunk(Job& job, Slot& slot) {
  HoldLinesIn hold(*slot.room);
  // The bytes of the thread's last chunk, read over by its next: a chunk's
  // 64 KiB allocated and freed on every processor at once keeps the
  // allocator's locks and lists busy.
  thread_local ChunkBytes bytes;
  auto [chunk, err] = job.chunks->file->FetchChunk(job.offset, &bytes);
  if (err) {
    if (!errors::IsEOF(err)) LogError(err);
  } else {
    DecodeChunk(*chunk, paths_[job.file], maker_, *slot.room);
  }
  // Nothing made of the chunk holds it once its text is made.
  if (chunk.use_count() == 1) bytes.swap(chunk->Data);
  chunk.reset();
  job.chunks.reset();
}

void ChunkStream::Run(Job& job) {
  if (job.kind == Job::Kind::Part) {
    (*parts_)(job.part);
    return;
  }
  if (job.kind == Job::Kind::Open) {
    // Lines about the file name it.
    const logging::LogSubject subject(paths_[job.file]);
    RunOpen(job);
    return;
  }
  Slot& slot = slots_[job.seq % slotCount_];
  if (job.room == nullptr) job.room = std::make_unique<ChunkText>();
  job.room->Clear();
  slot.room = std::move(job.room);
  slot.maker = job.worker;
  slot.piece = Piece{};
  slot.piece.file = job.file;
  slot.piece.text = slot.room.get();
  // Lines about the file's chunks and records name it.
  const logging::LogSubject subject(paths_[job.file]);
  RunChunk(job, slot);
}

void ChunkStream::FinishLocked(const Job& job) {
  // Whoever waits is woken with the lock held: waits are rare (the
  // consumer decodes rather than wait), while letting the lock go and
  // taking it again to claim the next job would cost every job.
  if (job.kind == Job::Kind::Part) {
    if (--partsLeft_ == 0) partsDone_.notify_all();
    return;
  }
  if (job.kind == Job::Kind::Open) {
    job.filling->done = true;
    // Its start may be the work someone waits for.
    if (consumerWaiting_) pieceDone_.notify_one();
    if (helpersWaiting_ > 0 && WorkForAnotherLocked()) roomOrWork_.notify_one();
    return;
  }
  slots_[job.seq % slotCount_].done = true;
  if (consumerWaiting_ && job.seq == taken_) pieceDone_.notify_one();
}

void ChunkStream::ShareParts(size_t parts, const std::function<void(size_t)>& part) {
  std::unique_lock<SpinningMutex> lock(mu_);
  if (parts_ != nullptr) {
    // Another file's headers are being shared out: this one's are read here.
    lock.unlock();
    for (size_t k = 0; k < parts; ++k) part(k);
    return;
  }
  parts_ = &part;
  partsTotal_ = parts;
  nextPart_ = 0;
  partsLeft_ = parts;
  // The helpers start now rather than once the headers are read: the
  // threads that read them are the ones that then decode, made once.
  const bool start = !helpersStarted_;
  helpersStarted_ = true;
  if (start) helpersWanted_ = threads_ - 1;
  const bool wake = helpersWaiting_ > 0;
  lock.unlock();
  if (wake) roomOrWork_.notify_all();
  if (start) StartHelpers();
  lock.lock();
  while (nextPart_ < partsTotal_) {
    const size_t k = nextPart_++;
    lock.unlock();
    part(k);
    lock.lock();
    --partsLeft_;
  }
  while (partsLeft_ > 0) partsDone_.wait(lock);
  parts_ = nullptr;
}

void ChunkStream::StartHelpers() {
  // The helpers start one another, two each, so that the consumer goes on
  // decoding meanwhile (making a thread costs about as much as a small
  // chunk's decoding), and the last of them starts after a few such costs
  // rather than after all of them in turn.
  helpers_.push_back(std::make_unique<ThreadElsewhere>([this] { StartAndHelp(1); }));
}

void ChunkStream::StartAndHelp(unsigned worker) {
  std::vector<std::unique_ptr<ThreadElsewhere>> started;
  for (const unsigned next : {2 * worker, 2 * worker + 1}) {
    if (next > helpersWanted_) break;
    {
      std::lock_guard<SpinningMutex> lock(mu_);
      if (stopping_) break;
    }
    started.push_back(std::make_unique<ThreadElsewhere>([this, next] { StartAndHelp(next); }));
  }
  Help(worker);
}  // those it started are joined

ChunkStream::Claim ChunkStream::ClaimAndRunLocked(std::unique_lock<SpinningMutex>& lock, unsigned worker) {
  Job job;
  bool startHelpers = false;
  const Claim claim = TryClaimLocked(&job, &startHelpers);
  if (startHelpers) {
    lock.unlock();
    StartHelpers();
    lock.lock();
  }
  if (claim != Claim::Got) return claim;
  if (job.kind == Job::Kind::Chunk) {
    job.worker = worker;
    std::vector<std::unique_ptr<ChunkText>>& spare = rooms_[worker].spare;
    if (!spare.empty()) {
      job.room = std::move(spare.back());
      spare.pop_back();
      --spareTotal_;
    }
  }
  // Whoever got a job wakes a waiting helper while there is more to claim:
  // the wake-ups are spread over the helpers, and the consumer, which woke
  // only the first, goes on writing.
  const bool wake = helpersWaiting_ > 0 && WorkForAnotherLocked();
  lock.unlock();
  if (wake) roomOrWork_.notify_one();
  Run(job);
  // One taking of the lock per job: the job is marked done in the same
  // turn that claims the next.
  lock.lock();
  FinishLocked(job);
  return claim;
}

void ChunkStream::Help(unsigned worker) {
  std::unique_lock<SpinningMutex> lock(mu_);
  for (;;) {
    switch (ClaimAndRunLocked(lock, worker)) {
      case Claim::Got: break;
      case Claim::NoMore: {
        // Nothing is left to claim. The rooms this thread made come back as
        // the consumer writes the last pieces; once the stream stops, their
        // pages are given back here, by every helper at once.
        while (!stopping_) stopped_.wait(lock);
        std::vector<std::unique_ptr<ChunkText>> mine;
        mine.swap(rooms_[worker].spare);
        spareTotal_ -= mine.size();
        lock.unlock();
        for (const std::unique_ptr<ChunkText>& room : mine) room->GiveBackRoom();
        return;
      }
      case Claim::Wait:
        ++helpersWaiting_;
        roomOrWork_.wait(lock);
        --helpersWaiting_;
        break;
    }
  }
}

bool ChunkStream::Next(Piece* piece) {
  // Pieces seen done at the last turn of the lock are handed out without
  // taking it again: with many small files the lock is wanted by every
  // thread at once, and this thread, the only one writing, would wait its
  // turn twice per file.
  if (held_ > 0 && held_ < seen_) {
    *piece = slots_[(taken_ + held_) % slotCount_].piece;
    ++held_;
    return true;
  }
  // Rooms let go, freed once the lock is.
  std::unique_ptr<ChunkText> surplus[kMostSeen];
  std::unique_lock<SpinningMutex> lock(mu_);
  for (uint64_t k = 0; k < held_; ++k) {
    Slot& done = slots_[taken_ % slotCount_];
    done.done = false;
    if (done.chunk) --chunksOut_;
    ++taken_;
    // Its room goes back to the thread that wrote it. One beyond its
    // spares is let go (seldom: a burst of one thread's pieces), and so is
    // one that would make more rooms than the window holds chunks, which
    // bounds their memory as one room per slot did.
    if (done.room != nullptr) {
      std::vector<std::unique_ptr<ChunkText>>& spare = rooms_[done.maker].spare;
      if (spare.size() < spareRooms_ && chunksOut_ + spareTotal_ < window_) {
        spare.push_back(std::move(done.room));
        ++spareTotal_;
      } else {
        surplus[k] = std::move(done.room);
      }
    }
  }
  if (held_ > 0) {
    held_ = seen_ = 0;
    // A helper waiting for room is woken once half the window is free,
    // not for every slot: each wake-up costs more than a chunk's writing,
    // and the consumer wakes one anyway when it starts decoding itself.
    if (helpersWaiting_ > 0 && window_ - chunksOut_ >= (window_ + 1) / 2 &&
        taken_ + slotCount_ - nextSeq_ >= (window_ + 1) / 2 && WorkForAnotherLocked()) {
      lock.unlock();
      roomOrWork_.notify_one();
      lock.lock();
    }
  }
  for (;;) {
    Slot& next = slots_[taken_ % slotCount_];
    if (taken_ < nextSeq_ && next.done) {
      *piece = next.piece;
      held_ = 1;
      // The done pieces right after it are the consumer's from now on:
      // their slots are not written again before it lets them go.
      seen_ = 1;
      while (seen_ < kMostSeen && taken_ + seen_ < nextSeq_ && slots_[(taken_ + seen_) % slotCount_].done) ++seen_;
      return true;
    }
    // Rather than wait, decode: the job is the next piece itself or one
    // that a helper would otherwise take later. But not once half the
    // window is taken: the next piece is then late in a helper's hands,
    // and the pieces after it that the helpers finish meanwhile would
    // fill the window while this thread decoded, leaving every helper
    // waiting for it.
    const bool crowded = helpersStarted_ && taken_ < nextSeq_ && chunksOut_ >= window_ / 2;
    switch (crowded ? Claim::Wait : ClaimAndRunLocked(lock, 0)) {
      case Claim::Got: break;
      case Claim::NoMore:
        if (taken_ == nextSeq_) return false;
        [[fallthrough]];
      case Claim::Wait:
        // The claim may have handed out the very piece this waits for.
        if (taken_ < nextSeq_ && slots_[taken_ % slotCount_].done) break;
        consumerWaiting_ = true;
        pieceDone_.wait(lock);
        consumerWaiting_ = false;
        break;
    }
  }
}

}  // namespace evtx
