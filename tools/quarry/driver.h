#pragma once

namespace quarry {

// The dump tool: parses the command line, handles each file in order and
// returns the exit status.
int Run(int argc, char** argv);

}  // namespace quarry
