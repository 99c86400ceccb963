// The dump tool's process-wide settings, filled by the command line before
// any worker thread exists and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "evtx/core/utctime.h"
#include "tools/common/delivery_options.h"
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
  std::string outType;
  std::string outHttp;
  std::string outTcp;
  std::string brURL;
  std::string topic;
  std::string cID;
  std::string tag;
  // Selection by identifiers (-id, -xid, -rid), checked in the chunk
  // workers through the filter of filters.h.
  IdRanges eventIDs;
  IdRanges notEventIDs;
  IdRanges recordIDs;
  bool source = false;
  std::string outFile;
  bool overwrite = false;
  tools::DeliveryOptions delivery;  // time limits, retries and batches of the output
  std::string format;  // empty: json
};

extern Settings settings;

}  // namespace quarry
