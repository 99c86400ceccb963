/*
 * Turns a correlation type into its lowercase name; a value outside the enum falls past the switch
 * and yields "event_count".
 */
#include "detect/correlation/correlation_rule.h"

namespace detect {

std::string_view CorrelationTypeName(CorrelationType type) {
  switch (type) {
    case CorrelationType::EventCount: return "event_count";
    case CorrelationType::ValueCount: return "value_count";
    case CorrelationType::Temporal: return "temporal";
    case CorrelationType::TemporalOrdered: return "temporal_ordered";
  }
  return "event_count";
}

}  // namespace detect
