/*
 * Binds the forwarding options to the fields of one struct and later copies those fields into an
 * output::Destination. The command line must be parsed between the two calls: a Destination made
 * earlier holds the values from before parsing and does not follow later changes.
 */
#include "tools/common/forwarding_options.h"

namespace tools {

void DeclareForwardingOptions(args::FlagSet& flags, ForwardingOptions& o) {
  flags.String(o.type, "type", "Type of remote log collector. JSON-over-HTTP, JSON-over-TCP, Kafka");
  flags.String(o.http, "http", "url for sending output to remote site over HTTP");
  flags.String(o.tcp, "tcp",
               "tcp socket address for sending output to remote site over TCP. HTTP and Kafka confirm every event; "
               "TCP does not confirm what the collector read, so after a broken connection the last events are sent "
               "again and may arrive twice");
  flags.String(o.brURL, "brURL", "Kafka Broker URL");
  flags.String(o.topic, "topic", "Kafka topic");
  flags.String(o.cID, "cID", "Kafka client ID");
  flags.String(o.tag, "tag", "special tag for matching purpose on remote collector");
  DeclareDeliveryOptions(flags, o.delivery);
}

output::Destination ForwardingOptions::ToDestination() const {
  output::Destination d;
  d.type = type;
  d.http = http;
  d.tcp = tcp;
  d.brokers = brURL;
  d.topic = topic;
  d.clientID = cID;
  d.tag = tag;
  // The limits are worked out here, from what the delivery options hold at this call.
  d.limits = delivery.Limits();
  return d;
}

}  // namespace tools
