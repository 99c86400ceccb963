#include "tools/quarry/outputs.h"

#include "log/log.h"
#include "output/http_json.h"
#include "output/kafka.h"
#include "output/tcp_json.h"
#include "tools/quarry/settings.h"

namespace quarry {

bool KnownOutputType(const std::string& type) {
  return type.empty() || type == "tcp" || type == "http" || type == "kafka";
}

std::unique_ptr<output::Output> BuildOutput() {
  const std::string& type = settings.outType;
  if (type == "tcp") {
    auto out = std::make_unique<output::TcpJSON>(settings.tag);
    // The output is kept: it reports every event it cannot send.
    if (errors::Error err = out->Open(settings.outTcp)) Errorf("Can't init tcp conn: {}", err);
    return out;
  }
  if (type == "http") {
    auto out = std::make_unique<output::HttpJSON>(settings.outHttp, settings.tag);
    out->Open(settings.outHttp);
    return out;
  }
  if (type == "kafka") {
    auto out = std::make_unique<output::Kafka>(settings.brURL, settings.topic, settings.cID, settings.tag);
    if (errors::Error err = out->Open("")) Errorf("Can't init Kafka conn: {}", err);
    return out;
  }
  return nullptr;
}

}  // namespace quarry
