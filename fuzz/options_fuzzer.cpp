// The option parser with the dump tool's and the monitor tool's option sets
// (the same names and value kinds as the programs declare), fed arbitrary
// command lines. The first byte picks the set; the rest is split into
// arguments at every zero byte. Complaints and usage texts go to a string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "args/datevar.h"
#include "args/duration.h"
#include "args/flagset.h"
#include "args/listargs.h"
#include "fuzz/support.h"

namespace {

void DumpToolOptions(const std::vector<std::string>& argv, std::string* complaints) {
  args::FlagSet flags("quarry");
  flags.SetOutput(complaints);
  bool debug = false, header = false, carve = false, version = false, timestamp = false, unordered = false,
       stat = false;
  int64_t offset = 0, limit = 0;
  args::DateVar start, stop;
  std::string memprofile, cpuprofile, type, http, tcp, broker, topic, clientID, tag;
  flags.Bool(debug, "d", "Enable debug mode");
  flags.Bool(header, "H", "Display file header and quit");
  flags.Bool(carve, "c", "Carve events from file");
  flags.Bool(version, "V", "Show version and exit");
  flags.Bool(timestamp, "t", "Prints event timestamp (as int) at the beginning of line to make sorting easier");
  flags.Bool(unordered, "u", "Does not care about ordering the events before printing (faster for large files)");
  flags.Bool(stat, "s", "Prints stats about events in files");
  flags.Int64(offset, "o", "Offset to start from (carving mode only)");
  flags.Int64(limit, "l", "Limit the number of chunks to parse (carving mode only)");
  flags.Var(start, "start", "Print logs starting from start");
  flags.Var(stop, "stop", "Print logs before stop");
  flags.String(memprofile, "memprofile", "write memory profile to this file");
  flags.String(cpuprofile, "cpuprofile", "write cpu profile to this file");
  flags.String(type, "type", "Type of remote log collector. JSON-over-HTTP, JSON-over-TCP, Kafka");
  flags.String(http, "http", "url for sending output to remote site over HTTP");
  flags.String(tcp, "tcp", "tcp socket address for sending output to remote site over TCP");
  flags.String(broker, "brURL", "Kafka Broker URL");
  flags.String(topic, "topic", "Kafka topic");
  flags.String(clientID, "cID", "Kafka client ID");
  flags.String(tag, "tag", "special tag for matching purpose on remote collector");
  flags.SetUsageHeader("Usage of quarry: quarry [OPTIONS] FILES...\n");
  if (flags.Parse(argv) == args::ParseStatus::kOk) {
    (void)start.String();
    (void)stop.String();
  }
}

void MonitorToolOptions(const std::vector<std::string>& argv, std::string* complaints) {
  args::FlagSet flags("vigil");
  flags.SetOutput(complaints);
  args::ListIntVar filters;
  args::DurationArg duration;
  bool version = false, stats = false, debug = false, existing = false;
  std::string output;
  flags.Var(filters, "f", "Event ids to filter out");
  flags.Var(duration, "t", "Timeout for the test");
  flags.Bool(version, "V", "Show version information");
  flags.String(output, "w", "Write monitored events to output file");
  flags.Bool(stats, "s", "Outputs stats about events processed");
  flags.Bool(debug, "d", "Enable debug messages");
  flags.Bool(existing, "e", "Return also already existing events");
  flags.SetUsageHeader("Usage: vigil [OPTIONS] EVTX-FILE\n");
  if (flags.Parse(argv) == args::ParseStatus::kOk) {
    (void)filters.String();
    (void)duration.String();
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
