// The last step of every printed event: the time window, then one JSON line
// (optionally prefixed with the creation time in nanoseconds).
#pragma once

#include <string>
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
  // The event's JSON, with the source path when there is one.
  void AppendEvent(std::string& out, const evtx::SableMap& event);

  tools::LineWriter& out_;
  std::string json_;
  std::string source_;
};

}  // namespace quarry
