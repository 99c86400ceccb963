// The collectors module: the outputs and the libraries they need. The event
// library and the logger are taken from the program that loads the module,
// so that both share one logger.
#include "log/log.h"
#include "output/http_json.h"
#include "output/kafka.h"
#include "output/tcp_json.h"
#include "tools/quarry/collectors.h"

extern "C" output::Output* QuarryNewCollector(const quarry::CollectorRequest& r) {
  if (r.type == "tcp") {
    auto* out = new output::TcpJSON(r.tag);
    // The output is kept: it reports every event it cannot send.
    if (errors::Error err = out->Open(r.tcp)) Errorf("Can't init tcp conn: {}", err);
    return out;
  }
  if (r.type == "http") {
    auto* out = new output::HttpJSON(r.http, r.tag);
    out->Open(r.http);
    return out;
  }
  if (r.type == "kafka") {
    auto* out = new output::Kafka(r.brokers, r.topic, r.clientID, r.tag);
    if (errors::Error err = out->Open("")) Errorf("Can't init Kafka conn: {}", err);
    return out;
  }
  return nullptr;
}
