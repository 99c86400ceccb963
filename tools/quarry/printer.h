// The last step of every printed event: the time window, then one JSON line
// (optionally prefixed with the creation time in nanoseconds), or the
// event's CSV row.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evtx/map/sable.h"
#include "tools/common/line_writer.h"

namespace quarry {

class Printer {
 public:
  explicit Printer(tools::LineWriter& out) : out_(out) {}
  void printEvent(const evtx::SableMap* event);
  // The file the following events come from: named at the front of the
  // error lines about them, and with -source carried by their lines.
  void SetSource(std::string path) { source_ = std::move(path); }

 private:
  tools::LineWriter& out_;
  std::string source_;
};

// What printEvent writes of an event from the file `source`, appended to
// `line`: false, nothing appended, for an event the window drops or whose
// missing time -t reports (the error line is logged here).
bool AppendEventLine(const evtx::SableMap& event, std::string_view source, std::string& line);
// The same with the event's JSON object appended by `json` (the text a
// chunk worker makes of it, say) instead of from the map.
bool AppendEventLine(const evtx::SableMap& event, std::string_view source, std::string& line,
                     const std::function<void(std::string&)>& json);
// With rules: one line (or row) per rule of `hits` of the event whose line
// AppendEventLine wrote, with the rule in it.
void AppendDetectionLines(const std::vector<uint32_t>& hits, std::string_view line, std::string& out);
// Whether the time window (-start, -stop) keeps the event.
bool InWindow(const evtx::SableMap& event);
// The same for an event created at `created` (zero when its map holds no
// creation time).
bool InWindow(evtx::UTCTime created);

}  // namespace quarry
