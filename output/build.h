// Builds the output a program's options ask for.
#pragma once

#include <functional>
#include <string>

#include "output/limits.h"
#include "output/output.h"

namespace output {

struct Destination {
  std::string type;  // "tcp", "http" or "kafka"
  std::string http, tcp;
  std::string brokers, topic, clientID;
  std::string tag;
  Limits limits;
  // See Output::OnGiveUp.
  std::function<void()> onGiveUp;
};

// Whether a type names an output ("" names none).
bool KnownType(const std::string& type);

// The output for the destination, opened; a failed opening is logged ("Can't
// init tcp conn: ..." and the like) and the output kept, as it reports or
// retries every event itself. None for an unknown or empty type.
Output* NewOutput(const Destination& d);

// Closes the output (waiting until `deadline`), logs the run's closing line,
// and returns what became of the events.
Tally Finish(Output& out, Output::Clock::time_point deadline);

}  // namespace output
