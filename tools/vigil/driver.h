// The monitor tool: options, start-up, the event loop and its endings.
#pragma once

namespace vigil {

int Run(int argc, char** argv);

}  // namespace vigil
