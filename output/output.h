// Forwarding of events to a remote collector: every output tags the event
// with the user's tag under "tags", renders it as JSON and sends it.
#pragma once

#include <string>

#include "errors/error.h"
#include "evtx/map/sable.h"

namespace output {

class Output {
 public:
  virtual ~Output() = default;
  // Prepares the output; what the text means depends on the output.
  virtual errors::Error Open(const std::string& text) = 0;
  // Sends one event; the tag is added to it.
  virtual void Request(evtx::SableMap& event) = 0;
};

// Adds {"tags": tag} to the event.
void AttachTag(evtx::SableMap& event, const std::string& tag);

}  // namespace output
