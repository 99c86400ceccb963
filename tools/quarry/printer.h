// The last step of every printed event: the time window, then one JSON line
// (optionally prefixed with the creation time in nanoseconds).
#pragma once

#include "evtx/map/sable.h"
#include "tools/common/line_writer.h"

namespace quarry {

class Printer {
 public:
  explicit Printer(tools::LineWriter& out) : out_(out) {}
  void printEvent(const evtx::SableMap* event);

 private:
  tools::LineWriter& out_;
};

// What printEvent writes of an event, appended to `line`: false, nothing
// appended, for an event the window drops or whose missing time -t
// reports (the error line is logged here).
bool AppendEventLine(const evtx::SableMap& event, std::string& line);

}  // namespace quarry
