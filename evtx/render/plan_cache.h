// Render plans shared by all chunks. A chunk decodes its template
// definitions anew, with names at other offsets, yet a log repeats the same
// few definitions in chunk after chunk; a plan made once serves them all.
// Plans are found by what they are made from: the definitions' records
// with names and texts as they read, the values' counts and categories,
// and the settings the conversion reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "evtx/binxml/binxml.h"
#include "evtx/render/render_plan.h"

namespace evtx {

// The key of the plan for an event's walk shape (per instance its
// definition, its value count and its values' categories; see
// render_plan.cpp). False when a definition holds records that bring
// values of their own (template instances, fragments, typed values), and
// when a key would be very large: such plans stay with their chunk. The
// definitions' parts are kept with them; `chunkLeft` is what their chunk
// may still keep (it starts at ChunkPlanKeyBudget()).
bool PlanKey(const WalkShape& shape, int64_t* chunkLeft, std::string* key);
// A shorter key for the same plan where every definition of the shape was
// decoded from bytes met before (TemplateDefinitionData::keptSerial): the
// definitions' numbers instead of their records. False where one was not.
bool KeptShapeKey(const WalkShape& shape, std::string* key);
int64_t ChunkPlanKeyBudget();

// The plan kept under `key`, or none.
std::shared_ptr<const RenderPlan> FindSharedPlan(std::string_view key);
// Keeps `plan` under `key`. The cache holds a bounded number of bytes and
// starts afresh when full; plans in use live on with their users.
void KeepSharedPlan(std::string_view key, std::shared_ptr<const RenderPlan> plan);

}  // namespace evtx
