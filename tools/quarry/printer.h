// The last step of every printed event: the time window, then one JSON line
// (optionally prefixed with the creation time in nanoseconds), or the
// event's CSV row.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

}  // namespace quarry
