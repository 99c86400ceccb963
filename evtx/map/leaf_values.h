// A map whose leaves may stand for values kept elsewhere: the map of a
// template's events, the same for all of them, with each event's values in
// place of its placeholders. Who reads such a map asks for each leaf's
// value, so that an event's fields are read without its own map being made.
#pragma once

#include "evtx/map/sable.h"

namespace evtx {

class LeafValues {
 public:
  virtual ~LeafValues() = default;
  // The element `leaf` (not a map) stands for: `leaf` itself, or one made
  // into `made`.
  virtual const SableElement& Value(const SableElement& leaf, SableElement& made) const = 0;
};

}  // namespace evtx
