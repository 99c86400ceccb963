// Which event ids a rule can match at all: the index files a rule under
// those ids instead of trying it on every event of its channel. Only
// literal `EventID` items (no modifiers, plain decimal numbers) pin ids,
// and only where the condition's logic carries them through (and narrows,
// or widens, not drops them), so the result of matching never changes.
#pragma once

#include <cstdint>
#include <vector>

#include "detect/match/item_matcher.h"
#include "detect/rules/condition.h"
#include "detect/rules/detection.h"

namespace detect {

struct EventIdKeys {
  bool any = true;
  std::vector<int64_t> ids;  // sorted, unique; meaningful when !any
};

EventIdKeys PinnedEventIds(const Condition& condition, const DetectionItems& detection, const FieldRenames& renames);

// Narrows `keys` to the log source's own ids (none: every id).
EventIdKeys WithTargetIds(EventIdKeys keys, const std::vector<int64_t>& targetIds);

}  // namespace detect
