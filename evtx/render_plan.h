// Render plans: the JSON form of a template's events, worked out once per
// definition and per kind of substitution values, so that an event costs
// only the rendering of its values. The key order, the escaped keys and
// every text that comes from the definition itself are fixed by the
// definition; what varies is written between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "evtx/binxml.h"
#include "evtx/convert.h"
#include "evtx/sable.h"

namespace evtx {

struct Chunk;

struct RenderPlan {
  // The shape of the events the plan serves: per instance its definition,
  // its value count and its values' categories (see render_plan.cpp).
  std::vector<uintptr_t> shape;
  // False: such instances take the general conversion.
  bool usable = false;
  // The JSON form in pieces: `textBytes` of fixed text (taken in order from
  // `text`), then, unless `value` is -1, that substitution value: inside a
  // JSON string (`inText`) or as a JSON value of its own.
  struct Piece {
    uint32_t textBytes = 0;
    int32_t value = -1;
    bool inText = false;
  };
  std::string text;
  std::vector<Piece> pieces;
  // The budget an event takes, apart from the values' sizes.
  PlaceholderRun cost;
  // What stands at the known paths, placeholders included.
  RenderedForm::Known known[kKnownPaths];
  RenderPlan* next = nullptr;
};

// A chunk's event as the workers deliver it when maps are rendered in them:
// through the plan where it serves, else the general conversion's map with
// its JSON form. None as for FragmentSableMap.
SableMapPtr RenderedSableMap(const Fragment& f, Chunk& chunk);

}  // namespace evtx
