// Per event identifier counts of the monitored events, a live rate display
// and a closing summary. Rates are events per second of wall-clock time
// since monitoring started, not of the events' own creation times.
#pragma once

#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "datastructs/synced_set.h"
#include "evtx/core/utctime.h"
#include "evtx/format/file.h"
#include "evtx/map/sable.h"

namespace vigil {

using Clock = std::chrono::system_clock;

// UTC, RFC 3339 without fraction: "2019-03-04T05:06:07Z".
std::string FormatTime(const evtx::UTCTime& t);
std::string FormatTime(Clock::time_point t);

class Stats {
 public:
  // NewStats: events with these identifiers are never counted.
  explicit Stats(const std::vector<int64_t>& filters);

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void RLock() { mu_.lock_shared(); }
  void RUnlock() { mu_.unlock_shared(); }

  // Start becomes now.
  void InitStart();
  // Counts one event unless its identifier is filtered out. An event
  // without a readable identifier counts under 0, one without a readable
  // creation time leaves TimeLastEvent at the zero time.
  void Update(const evtx::SableMap& event);

  // Counts what a clear, rotation or jump seen by the monitor cost.
  void CountLoss(const evtx::MonitorLoss& loss);

  // The live line on standard error, ending in a carriage return so the
  // next one overwrites it.
  void DisplayStats();
  std::string DisplayText(Clock::time_point now);
  // Stop becomes now; the summary goes to standard output.
  void Summary();
  std::string SummaryText(Clock::time_point stop);

  Clock::time_point Start{};
  Clock::time_point Stop{};
  evtx::UTCTime TimeLastEvent = evtx::UTCTime::Zero();
  datastructs::SyncedSet<int64_t> Filters;
  uint64_t EventCount = 0;
  std::unordered_map<int64_t, uint64_t> EventIDStats;
  // Each identifier counted, once, in order of first appearance until the
  // summary sorts them.
  std::vector<int64_t> EventIDs;
  // Logs left behind (cleared; rotated away or deleted) and the records
  // lost with them or missed, as far as they can be told; clears after
  // which records may have been lost besides.
  uint64_t Clears = 0;
  uint64_t Rotations = 0;
  uint64_t LostToClears = 0;
  uint64_t LostToRotations = 0;
  uint64_t Missed = 0;
  uint64_t ClearsPossiblyLosing = 0;

 private:
  std::shared_mutex mu_;
};

}  // namespace vigil
