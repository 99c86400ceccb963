/*
 * Binds each forwarding flag to a field of the caller's options, so that parsing the command line
 * fills them in; the delivery flags are declared by the shared function on the nested delivery
 * struct.
 */
#include "tools/vigil/forwarding_options.h"

namespace vigil {

void DeclareForwardingOptions(args::FlagSet& flags, ForwardingOptions& o) {
  flags.String(o.type, "type", "Type of remote log collector. JSON-over-HTTP, JSON-over-TCP, Kafka");
  flags.String(o.http, "http", "url for sending output to remote site over HTTP");
  flags.String(o.tcp, "tcp", "tcp socket address for sending output to remote site over TCP");
  flags.String(o.brURL, "brURL", "Kafka Broker URL");
  flags.String(o.topic, "topic", "Kafka topic");
  flags.String(o.cID, "cID", "Kafka client ID");
  flags.String(o.tag, "tag", "special tag for matching purpose on remote collector");
  tools::DeclareDeliveryOptions(flags, o.delivery);
}

}  // namespace vigil
