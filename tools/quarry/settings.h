// The dump tool's process-wide settings, filled by the command line before
// any worker thread exists and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "evtx/core/utctime.h"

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
  std::string format;  // empty: json
};

extern Settings settings;

}  // namespace quarry
