/*
 * Counts events under an exclusive lock and prints the counts as CSV. The print method takes no
 * lock itself, and its row order is that of unordered maps.
 */
#include "tools/quarry/stats.h"

#include <fmt/format.h>

#include <mutex>

namespace quarry {

void Stats::update(const std::string& channel, int64_t eventID) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  ++ChannelStats[channel][eventID];
  ++EventCount;
}

std::string Stats::print() const {
  std::string out = "Channel,EventID,Count\n";
  for (const auto& [channel, ids] : ChannelStats) {
    for (const auto& [id, count] : ids) fmt::format_to(std::back_inserter(out), "{},{},{}\n", channel, id, count);
  }
  return out;
}

}  // namespace quarry
