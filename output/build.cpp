/*
 * Turns a destination's type into an opened output, and closes an output with a logged summary of
 * its tally.
 */
#include "output/build.h"

#include "log/log.h"
#include "output/http_json.h"
#include "output/kafka.h"
#include "output/tcp_json.h"

namespace output {

bool KnownType(const std::string& type) {
  return type.empty() || type == "tcp" || type == "http" || type == "kafka";
}

// The caller owns the returned object. The give-up callback is registered before Open, so it is in
// place before any event can be sent.
Output* NewOutput(const Destination& d) {
  if (d.type == "tcp") {
    auto* out = new TcpJSON(d.tag, d.limits);
    if (d.onGiveUp) out->OnGiveUp(d.onGiveUp);
    if (errors::Error err = out->Open(d.tcp)) Errorf("Can't init tcp conn: {}", err);
    return out;
  }
  if (d.type == "http") {
    auto* out = new HttpJSON(d.http, d.tag, d.limits);
    if (d.onGiveUp) out->OnGiveUp(d.onGiveUp);
    out->Open(d.http);
    return out;
  }
  if (d.type == "kafka") {
    auto* out = new Kafka(d.brokers, d.topic, d.clientID, d.tag, d.limits);
    if (d.onGiveUp) out->OnGiveUp(d.onGiveUp);
    if (errors::Error err = out->Open("")) Errorf("Can't init Kafka conn: {}", err);
    return out;
  }
  // The empty type also ends here although KnownType accepts it, so callers must test for null.
  return nullptr;
}

Tally Finish(Output& out, Output::Clock::time_point deadline) {
  const Tally t = out.Close(deadline);
  Infof("{}", TallyText(t));
  return t;
}

}  // namespace output
