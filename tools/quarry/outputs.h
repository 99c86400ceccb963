// Builds the forwarding output that -type chooses, and ends it.
#pragma once

#include <memory>

#include "output/output.h"

namespace quarry {

// Whether a -type value names an output ("" names none).
bool KnownOutputType(const std::string& type);
// The output for the settings, opened; none for an empty -type.
std::unique_ptr<output::Output> BuildOutput();
// Waits until the output has delivered, or given up on, every event, logs
// the closing line (events sent, retried, lost) and returns the exit status
// the run deserves: 1 when an event was lost, else 0.
int FinishOutput(output::Output& out);

}  // namespace quarry
