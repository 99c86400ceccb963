// What quarry asks of the collectors module, which it loads only to forward
// events: libcurl and librdkafka bring some forty shared libraries whose
// loading every run would otherwise pay.
#pragma once

#include <string>

#include "output/output.h"

namespace quarry {

struct CollectorRequest {
  std::string type;  // "tcp", "http" or "kafka"
  std::string http, tcp;
  std::string brokers, topic, clientID;
  std::string tag;
};

// The module's entry point: the output for the request, opened (problems
// reported as the outputs do), or none for an unknown type.
using NewCollectorFn = output::Output* (*)(const CollectorRequest&);
inline constexpr char kNewCollectorSymbol[] = "QuarryNewCollector";
// The module's file, found beside the program.
inline constexpr char kCollectorsModule[] = "quarry_collectors.so";

}  // namespace quarry
