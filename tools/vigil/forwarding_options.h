// The monitor tool's forwarding options: the dump tool's -type, -http, -tcp,
// -brURL, -topic, -cID and -tag, with the same meaning, and the delivery
// options (time limits, retries, batches).
#pragma once

#include <string>

#include "args/flagset.h"
#include "tools/common/delivery_options.h"

namespace vigil {

struct ForwardingOptions {
  std::string type;
  std::string http;
  std::string tcp;
  std::string brURL;
  std::string topic;
  std::string cID;
  std::string tag;
  tools::DeliveryOptions delivery;
};

// The parser keeps references to `options`: it lives as long as the parser.
void DeclareForwardingOptions(args::FlagSet& flags, ForwardingOptions& options);

}  // namespace vigil
