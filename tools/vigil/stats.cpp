/*
 * Keeps the running counts of delivered events and lost records, and renders them as a live status
 * line or a closing summary. Update and CountLoss feed the counters and the two text builders read
 * them, all under mu_, so events can be counted while another thread displays. Rates are taken
 * over the time since Start, so InitStart has to run before they mean anything. Detection and
 * correlation figures are not kept here but asked of tools::hunt when a text is built.
 */
#include "tools/vigil/stats.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "args/duration.h"
#include "tools/common/hunt.h"
#include "tools/common/line_writer.h"

namespace vigil {

namespace {

// Takes the count since Clock's epoch as Unix time, so Clock must be one that counts from the Unix
// epoch.
evtx::UTCTime ToUTCTime(Clock::time_point t) {
  return evtx::UTCTime::FromUnixNano(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Keeps fractions, 1500 ms giving 1.5, so a run shorter than a second still has a usable rate.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// "%.2f" of count / seconds, with the texts NaN and +Inf for a
// rate over no time at all.
std::string Rate(double count, double seconds) {
  // The division is in floating point, so zero seconds does not trap: 0 / 0 gives NaN and 5 / 0
  // gives +Inf, while 3 / 2 prints as 1.50. The special cases are spelled out because fmt would
  // write nan and inf.
  const double rate = count / seconds;
  if (std::isnan(rate)) return "NaN";
  if (std::isinf(rate)) return rate > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.2f}", rate);
}

// `heading`, then the rows of a "Level,Title,Id,Count" table, indented.
void AppendRows(std::string& out, std::string_view heading, std::string_view table) {
  out += heading;
  // Drops the column header, here the first 21 characters. Each row must end in a line feed, since
  // the loop moves on by the position of the one it finds.
  table.remove_prefix(table.find('\n') + 1);
  while (!table.empty()) {
    const size_t end = table.find('\n');
    fmt::format_to(std::back_inserter(out), "\t {}\n", table.substr(0, end));
    table.remove_prefix(end + 1);
  }
}

}  // namespace

std::string FormatTime(const evtx::UTCTime& t) {
  std::string out;
  evtx::AppendRFC3339(out, t);
  return out;
}

std::string FormatTime(Clock::time_point t) { return FormatTime(ToUTCTime(t)); }

Stats::Stats(const std::vector<int64_t>& filters) {
  Filters.AddAll(filters);
  EventIDs.reserve(1024);
}

void Stats::InitStart() {
  std::unique_lock lock(mu_);
  Start = Clock::now();
}

// A filtered event leaves no trace, not even in TimeLastEvent, which is the creation time of the
// event counted last rather than the newest one seen.
void Stats::Update(const evtx::SableMap& event) {
  const int64_t id = event.EventID();
  std::unique_lock lock(mu_);
  if (Filters.Contains(id)) return;
  TimeLastEvent = event.TimeCreated();
  ++EventCount;
  auto [it, added] = EventIDStats.try_emplace(id, 0);
  // An identifier is listed only when its map entry is new, so EventIDs holds each key of
  // EventIDStats once: events 1, 3, 1 give the list 1, 3 with counts 2 and 1.
  if (added) EventIDs.push_back(id);
  ++it->second;
}

// Clears and rotations count both the incident and its records; a deleted log counts as a
// rotation, and missed records have no incident count. possiblyMore marks a clear whose record
// count may be too low.
void Stats::CountLoss(const evtx::MonitorLoss& loss) {
  std::unique_lock lock(mu_);
  switch (loss.cause) {
    case evtx::MonitorLoss::Cause::kCleared:
      ++Clears;
      LostToClears += loss.records;
      if (loss.possiblyMore) ++ClearsPossiblyLosing;
      break;
    case evtx::MonitorLoss::Cause::kRotatedAway:
    case evtx::MonitorLoss::Cause::kDeleted:
      ++Rotations;
      LostToRotations += loss.records;
      break;
    case evtx::MonitorLoss::Cause::kMissed:
      Missed += loss.records;
      break;
  }
}

std::string Stats::DisplayText(Clock::time_point now) {
  // A shared lock is enough because only reading happens here.
  std::shared_lock lock(mu_);
  const double seconds = Seconds(now - Start);
  std::string text = fmt::format("Start: {} TimeLastEvent: {} EventCount: {} EPS: {} e/s", FormatTime(Start),
                                 FormatTime(TimeLastEvent), EventCount, Rate(static_cast<double>(EventCount), seconds));
  if (tools::hunt.Active()) {
    const uint64_t detections = tools::hunt.Detections();
    fmt::format_to(std::back_inserter(text), " Detections: {} DPS: {} d/s", detections,
                   Rate(static_cast<double>(detections), seconds));
  }
  // The carriage return, with no line feed, lets the next status line overwrite this one on a
  // terminal.
  text += '\r';
  return text;
}

void Stats::DisplayStats() { tools::WriteAll(STDERR_FILENO, DisplayText(Clock::now())); }

std::string Stats::SummaryText(Clock::time_point stop) {
  // Exclusive, unlike in DisplayText, because this sets Stop and sorts EventIDs in place. Update
  // only appends to that list, so counting may go on afterwards and a later call sorts again.
  std::unique_lock lock(mu_);
  Stop = stop;
  const double seconds = Seconds(Stop - Start);
  std::string out = "\n\n###### Summary #######\n\n";
  fmt::format_to(std::back_inserter(out), "Start: {}\n", FormatTime(Start));
  fmt::format_to(std::back_inserter(out), "Stop: {}\n", FormatTime(Stop));
  fmt::format_to(std::back_inserter(out), "TimeLastEvent: {}\n", FormatTime(TimeLastEvent));
  fmt::format_to(std::back_inserter(out), "Duration (stop - start): {}\n",
                 args::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(Stop - Start).count()));
  fmt::format_to(std::back_inserter(out), "EventCount: {}\n", EventCount);
  fmt::format_to(std::back_inserter(out), "Average EPS: {} eps\n", Rate(static_cast<double>(EventCount), seconds));
  out += "EventIDs:\n";
  std::sort(EventIDs.begin(), EventIDs.end());
  for (int64_t id : EventIDs) {
    // The lookup inserts nothing, as Update gives every listed identifier its entry.
    const uint64_t count = EventIDStats[id];
    fmt::format_to(std::back_inserter(out), "\t {}: {} ({} eps)\n", id, count, Rate(static_cast<double>(count), seconds));
  }
  if (tools::hunt.Active()) {
    const uint64_t detections = tools::hunt.Detections();
    fmt::format_to(std::back_inserter(out), "Detections: {} ({} dps)\n", detections,
                   Rate(static_cast<double>(detections), seconds));
    // Most severe first, then by count, as quarry's table.
    AppendRows(out, "Rules (level,title,id,count):\n", tools::hunt.Table());
    if (tools::hunt.Correlating()) {
      const uint64_t firings = tools::hunt.Firings();
      fmt::format_to(std::back_inserter(out), "Correlations fired: {} ({} fps)\n", firings,
                     Rate(static_cast<double>(firings), seconds));
      AppendRows(out, "Correlations (level,title,id,count):\n", tools::hunt.CorrelationTable());
    }
  }
  // Only a run that saw its log go, or records vanish, says what it lost.
  if (Clears + Rotations > 0 || Missed > 0) {
    fmt::format_to(std::back_inserter(out), "Logs cleared: {}, rotated away or deleted: {}\n", Clears, Rotations);
    // The total is the sum of the three causes: 5 cleared, 2 rotated away and 1 missed give 8.
    fmt::format_to(std::back_inserter(out),
                   "Records lost: {} (cleared before they could be read: {}, rotated away or deleted: {}, missed: {})\n",
                   LostToClears + LostToRotations + Missed, LostToClears, LostToRotations, Missed);
    if (ClearsPossiblyLosing > 0) {
      fmt::format_to(std::back_inserter(out), "Clears after which records may have been lost: {}\n",
                     ClearsPossiblyLosing);
    }
  }
  return out;
}

void Stats::Summary() { tools::WriteAll(STDOUT_FILENO, SummaryText(Clock::now())); }

}  // namespace vigil
