// The `cidr` modifier: whether an event's address lies in a network range.
#pragma once

#include <memory>
#include <string_view>

#include "detect/match/value_test.h"
#include "errors/error.h"

namespace detect {

// `range` is "address/prefix-length" or a bare address (IPv4 or IPv6). An
// IPv6 text of an IPv4 address ("::ffff:10.1.2.3") is in IPv4 ranges too.
errors::Error CompileNetworkRange(std::string_view range, std::unique_ptr<ValueTest>* out);

}  // namespace detect
