// The option parser with the dump tool's and the monitor tool's option sets,
// fed arbitrary command lines. The first byte picks the set; the rest is
// split into arguments at every zero byte. Complaints and usage texts go to
// a string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "tools/quarry/options.h"
#include "tools/vigil/options.h"

namespace {

void DumpToolOptions(const std::vector<std::string>& argv, std::string* complaints) {
  args::FlagSet flags("quarry");
  flags.SetOutput(complaints);
  quarry::Settings settings;
  args::DateVar start, stop;
  quarry::DeclareOptions(flags, settings, start, stop);
  if (flags.Parse(argv) == args::ParseStatus::kOk) {
    (void)start.String();
    (void)stop.String();
  }
}

void MonitorToolOptions(const std::vector<std::string>& argv, std::string* complaints) {
  args::FlagSet flags("vigil");
  flags.SetOutput(complaints);
  vigil::Settings settings;
  args::ListIntVar filters;
  args::DurationArg duration, pause;
  vigil::DeclareOptions(flags, settings, filters, duration, pause);
  if (flags.Parse(argv) == args::ParseStatus::kOk) {
    (void)filters.String();
    (void)duration.String();
    (void)pause.String();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> argv;
  std::string cur;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      argv.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  argv.push_back(std::move(cur));

  std::string complaints;
  if ((data[0] & 1) == 0) {
    DumpToolOptions(argv, &complaints);
  } else {
    MonitorToolOptions(argv, &complaints);
  }
  return 0;
}
