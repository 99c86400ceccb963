// The element tree of a parsed body and its conversion to the event map.
#pragma once

#include "evtx/binxml.h"
#include "evtx/sable.h"

namespace evtx {

struct Node {
  const ElementStart* Start = nullptr;
  ArenaVec<const Element*> Content;
  ArenaVec<const Node*> Child;
};

// The tree of the instance's definition (built once per definition).
const Node* Root(const TemplateInstance& ti);

// The event map of a parsed event body; none when the fragment does not
// hold a template instance.
SableMapPtr FragmentSableMap(const Fragment& f);
// The same for one of a chunk's events, which together may convert only
// so much: `chunkBudget` starts at ChunkConversionBudget() for each chunk.
// Once it is spent, no map.
SableMapPtr FragmentSableMap(const Fragment& f, int64_t* chunkBudget);
int64_t ChunkConversionBudget();

SableMapPtr NodeToSable(const TemplateInstance& ti, const Node& n);

}  // namespace evtx
