// Builds the forwarding output that -type chooses.
#pragma once

#include <memory>

#include "output/output.h"

namespace quarry {

// Whether a -type value names an output ("" names none).
bool KnownOutputType(const std::string& type);
// The output for the settings, opened; none for an empty -type.
std::unique_ptr<output::Output> BuildOutput();

}  // namespace quarry
