// The options that name where events are forwarded (-type, -http, -tcp,
// -brURL, -topic, -cID, -tag) and how they are delivered (time limits,
// retries, batches): the same for every program that forwards events.
#pragma once

#include <string>

#include "args/flagset.h"
#include "output/build.h"
#include "tools/common/delivery_options.h"

namespace tools {

struct ForwardingOptions {
  std::string type;
  std::string http;
  std::string tcp;
  std::string brURL;
  std::string topic;
  std::string cID;
  std::string tag;
  DeliveryOptions delivery;

  // The output's destination, without its give-up action.
  output::Destination ToDestination() const;
};

// The parser keeps references to `options`: it lives as long as the parser.
void DeclareForwardingOptions(args::FlagSet& flags, ForwardingOptions& options);

}  // namespace tools
