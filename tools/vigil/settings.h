// The monitor tool's options, filled by the command line before any task
// starts and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/hunt_options.h"
#include "tools/common/forwarding_options.h"

namespace vigil {

struct Settings {
  std::vector<int64_t> filters;  // event identifiers the statistics leave out
  int64_t duration = 0;          // timeout in nanoseconds; 0 or less: none
  bool version = false;
  std::string output;            // gzip file of the events' JSON lines; "-": plain lines on standard output
  bool statsFlag = false;
  bool debug = false;
  bool monitorExisting = false;
  std::string bookmark;          // file where delivery is recorded and resumed from
  int64_t pause = 0;             // nanoseconds between two polling passes, when pauseSet
  bool pauseSet = false;
  std::string evtxfile;
  tools::ForwardingOptions forward;  // where events are forwarded, if anywhere
  // Detection: only the events that match a rule are reported (-rules,
  // -level, -mapping, as quarry takes them).
  tools::HuntOptions hunt;
  tools::CountOption jobs{0};  // -j: most decoding threads; 0, not given: every processor
};

}  // namespace vigil
