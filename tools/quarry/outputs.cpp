#include "tools/quarry/outputs.h"

#include "tools/quarry/settings.h"

namespace quarry {

bool KnownOutputType(const std::string& type) {
  return type.empty() || type == "tcp" || type == "http" || type == "kafka";
}

std::unique_ptr<output::Output> BuildOutput() { return nullptr; }

}  // namespace quarry
