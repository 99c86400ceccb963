// What rendering keeps per chunk on top of the decoders' tables: the
// conversion budget and the render plans of the chunk's definitions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "evtx/binxml/chunk_tables.h"
#include "evtx/render/convert.h"
#include "evtx/render/plan_cache.h"
#include "evtx/render/render_plan.h"

namespace evtx {

struct ChunkRendering : ChunkTables {
  // What converting the chunk's events may still produce (see
  // FragmentSableMap): all of them are kept until delivered.
  int64_t ConversionLeft = ChunkConversionBudget();
  // The render plans of the chunk's definitions (see render_plan.h).
  std::vector<std::unique_ptr<PlanEntry>> Plans;
  // What the chunk's definitions may still keep of the keys that find
  // their plans among all chunks' (see plan_cache.h).
  int64_t PlanKeyBytesLeft = ChunkPlanKeyBudget();
};

}  // namespace evtx
