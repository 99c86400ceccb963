// The monitor tool's handling of the events that monitoring delivers: each
// event's JSON line goes to the output file, then the event is counted
// (with -s) or logged.
#pragma once

#include <unistd.h>

#include <chrono>

#include "datastructs/chan.h"
#include "evtx/format/file.h"
#include "evtx/map/sable.h"
#include "tools/vigil/bookmark.h"
#include "tools/vigil/delivery_ledger.h"
#include "tools/vigil/gzip_writer.h"
#include "tools/vigil/stats.h"

namespace vigil {

class Forwarding;

// Longest time the output goes unflushed while events keep arriving.
inline constexpr std::chrono::milliseconds kMaxFlushDelay{100};

struct EventSinks {
  GzipWriter* output = nullptr;  // none without -w
  Stats* stats = nullptr;        // with -s: events are counted, not logged
  evtx::File* file = nullptr;    // whose chunk count the log lines show
  int logFd = STDERR_FILENO;     // where the log lines go
  Forwarding* forward = nullptr; // the remote collector's output, if any
  Bookmark* bookmark = nullptr;  // with -b: where delivery starts
  DeliveryLedger* ledger = nullptr;  // with -b: told of each run of events in the output
};

// Handles every event of `events` until it is closed and drained; on
// return everything is in the output file and logged.
//
// Events are taken in batches: the first one waited for, then those already
// waiting behind it (at most the queue's capacity). A steady stream then
// costs one wake-up of the monitor's delivering task, one hand-over to the
// output's compressing thread and one write of log lines per batch (or per
// flush) instead of one of each per event.
//
// With an output file, the output is flushed whenever the queue has no
// further event ready, and at least every kMaxFlushDelay while events keep
// coming; the flush is done by the output's compressing thread, which then
// writes the log lines of the events flushed. So, as with a flush after
// every line, an event is logged only once its JSON line can be read from
// the file, and a shutdown (which compresses everything handed over before
// finishing the stream) never loses an event that was logged.
//
// With correlation rules, each event's matches that feed correlations go to
// the engine in the order the log gives them, and after each batch time
// moves on to its newest event; a firing's line follows, in the output, the
// detections of the event that made it fire, and its log line (or, with
// -s, its count) follows theirs. Open windows are never judged at the end:
// a live log goes on after the monitor stops, and a restart resumes after
// the bookmark's event with no correlation state, so a window open at a
// stop is lost rather than judged on part of its events.
//
// With a bookmark, the bookmark moves on to the last event logged or
// counted at the same moments: once the events are in the output file
// (after the flush, with the file's length then), or at once without one.
void HandleEvents(datastructs::Chan<evtx::SableMapPtr>& events, const EventSinks& sinks);

}  // namespace vigil
