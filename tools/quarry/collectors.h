// What quarry asks of the collectors module, which it loads only to forward
// events: libcurl and librdkafka bring some forty shared libraries whose
// loading every run would otherwise pay. The module is part of the program
// file itself (collectors_image.S), so a copied or installed quarry forwards
// as well as the one in the build folder.
#pragma once

#include "output/build.h"
#include "output/output.h"

namespace quarry {

// The module's entry point: output::NewOutput.
using NewCollectorFn = output::Output* (*)(const output::Destination&);
inline constexpr char kNewCollectorSymbol[] = "QuarryNewCollector";

// The module's bytes, as the linker placed them in the program.
extern "C" const unsigned char quarry_collectors_image[];
extern "C" const unsigned char quarry_collectors_image_end[];

}  // namespace quarry
