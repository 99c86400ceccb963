// Per channel and event identifier counts of the events of all files.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace quarry {

class Stats {
 public:
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void RLock() { mu_.lock_shared(); }
  void RUnlock() { mu_.unlock_shared(); }

  void update(const std::string& channel, int64_t eventID);
  // "Channel,EventID,Count" and one row per channel and identifier.
  std::string print() const;

  uint64_t EventCount = 0;
  std::unordered_map<std::string, std::unordered_map<int64_t, uint64_t>> ChannelStats;

 private:
  std::shared_mutex mu_;
};

}  // namespace quarry
