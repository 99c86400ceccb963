#include "tools/quarry/carve.h"

namespace quarry {

void carveFile(const std::string& path, int64_t offset, int64_t limit, Printer& printer) {}

}  // namespace quarry
