// Moves the bookmark on only as far as every output has the events: the
// output file (or log lines) and, when forwarding, the remote collector.
//
// The collector takes events later than the output file, so each run of
// events that reaches the output becomes a checkpoint (how many events had
// been handed to the collector by then, where delivery got, how long the
// output file was); the bookmark moves to the last checkpoint whose events
// the collector has all settled. A crash then replays to the collector what
// it may not have, and the output file is cut back to the same point, so
// the file still holds each event once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "tools/vigil/bookmark.h"

namespace vigil {

class Forwarding;

// How often the collector's progress is looked at while no events arrive.
inline constexpr std::chrono::milliseconds kSettleEvery{250};

class DeliveryLedger {
 public:
  // `forwarding` may be null (no collector): checkpoints then move the
  // bookmark at once.
  DeliveryLedger(Bookmark& bookmark, Forwarding* forwarding) : bookmark_(bookmark), forwarding_(forwarding) {}

  // A point that delivery passed: the first `sent` events were handed to
  // the collector (0 without one), and those up to `reached` are in the
  // output.
  struct Checkpoint {
    uint64_t sent;
    Position reached;
  };

  // The events up to the last of `marks` are in the output, whose first
  // `outputLength` bytes hold them (ignored without an output file).
  void Delivered(std::vector<Checkpoint> marks, int64_t outputLength);
  // Moves the bookmark on to what the collector has settled by now; the
  // last call comes once forwarding has finished.
  void Settle();

 private:
  struct Pending {
    Checkpoint mark;
    int64_t outputLength;
  };

  std::mutex mu_;
  Bookmark& bookmark_;
  Forwarding* const forwarding_;
  std::deque<Pending> pending_;
};

}  // namespace vigil
