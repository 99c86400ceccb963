// The dump tool's process-wide settings, filled by the command line before
// any worker thread exists and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/hunt_options.h"
#include "evtx/core/utctime.h"
#include "tools/common/forwarding_options.h"
#include "tools/quarry/id_ranges.h"

namespace quarry {

struct Settings {
  bool debug = false;
  bool header = false;
  bool carve = false;
  bool version = false;
  bool timestamp = false;
  bool unordered = false;
  bool statflag = false;
  int64_t offset = 0;
  int64_t limit = 0;
  evtx::UTCTime start = evtx::UTCTime::Zero();  // zero: unset
  evtx::UTCTime stop = evtx::UTCTime::Zero();
  std::string memprofile;
  std::string cpuprofile;
  tools::ForwardingOptions forward;  // the collector events go to (-type and the rest), if any
  // Selection by identifiers (-id, -xid, -rid), checked in the chunk
  // workers through the filter of filters.h.
  IdRanges eventIDs;
  IdRanges notEventIDs;
  IdRanges recordIDs;
  bool source = false;
  std::string outFile;
  bool overwrite = false;
  std::string format;  // empty: json
  // Detection: the rule files and folders (-rules), the least level of the
  // rules kept (-level, empty: all) and the log source mapping that
  // replaces the built-in one (-mapping).
  tools::HuntOptions hunt;
  tools::CountOption jobs{0};  // -j: most decoding threads; 0, not given: every processor
};

extern Settings settings;

}  // namespace quarry
