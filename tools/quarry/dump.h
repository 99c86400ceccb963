// Printing every event of a run of files: the driver's way when the events
// are only printed (no statistics, no collector, no debug lines). The files
// are decoded and made into lines by the library's chunk stream, the next
// file's chunks while the current one is written.
#pragma once

#include <vector>

#include "tools/common/line_writer.h"
#include "tools/quarry/inputs.h"
#include "tools/quarry/progress.h"

namespace quarry {

// Whether the settings leave the events to be printed only, so that
// dumpFiles can take the files.
bool printsOnly();

// Prints the inputs' events in order, as the event loop would file by
// file: an input with a problem or a file that cannot be opened gets its
// error line and makes the result 1; otherwise the result is 0. Reports
// to `progress` when there is one.
int dumpFiles(const std::vector<Input>& inputs, tools::LineWriter& out, Progress* progress);

}  // namespace quarry
