// Carving: finding chunks by their signature in raw data and printing their
// events.
#pragma once

#include <cstdint>
#include <string>

#include "tools/quarry/printer.h"

namespace quarry {

void carveFile(const std::string& path, int64_t offset, int64_t limit, Printer& printer);

}  // namespace quarry
