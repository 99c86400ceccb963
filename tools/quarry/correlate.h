// Correlation rules over one run's detections, in event time order. With
// one input the matches are fed as they come (a log's records are in time
// order, and the engine takes a late one at the time of the one before);
// with several, the matches that feed correlations are kept, with just the
// fields the correlations read, and fed in time order across the files at
// the end of the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evtx/map/sable.h"
#include "tools/common/line_writer.h"

namespace quarry {

class RunCorrelations {
 public:
  RunCorrelations(bool acrossFiles, tools::LineWriter& out) : acrossFiles_(acrossFiles), out_(out) {}

  // The matches of the event that feed correlations (Hunt::Fed, from the
  // Detect just made of it), from the file `source`.
  void Add(const evtx::SableMap& event, std::string_view source);
  // The end of the run: what is kept is fed, open windows are closed.
  void Finish();

 private:
  struct Kept {
    int64_t time;
    uint32_t rule;
    uint32_t source;
    uint64_t recordID;
    std::vector<std::pair<std::string, std::vector<std::string>>> fields;
  };
  void Write();

  const bool acrossFiles_;
  tools::LineWriter& out_;
  std::vector<Kept> kept_;
  std::vector<std::string> sources_;
  std::string lines_;
};

}  // namespace quarry
