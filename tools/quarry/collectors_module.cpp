// The collectors module: the outputs and the libraries they need. The event
// library and the logger are taken from the program that loads the module,
// so that both share one logger.
#include "output/build.h"
#include "tools/quarry/collectors.h"

extern "C" output::Output* QuarryNewCollector(const output::Destination& d) { return output::NewOutput(d); }
