// The JSON line of a firing, keys in byte order as every line of the
// programs:
// {"@correlation":{"count":N,"first":TIME,"group":{FIELD:VALUE,...},"id":ID,
//  "last":TIME,"level":LEVEL,"title":TITLE,"type":TYPE},
//  "@events":[{"@source":SOURCE,"EventRecordID":N},...]}
// TIME is RFC 3339 in UTC as the programs print event times; a group value
// is a text, or a list of texts for a field of several values; the
// EventRecordID is a number; `@source` is always there.
#pragma once

#include <string>
#include <vector>

#include "detect/correlation/correlation_rule.h"
#include "detect/correlation/correlation_window.h"

namespace detect::correlation_window {

struct GroupField {
  std::string name;                 // as group-by writes it
  std::vector<std::string> values;  // the event's texts
};

void AppendFiringLine(std::string& out, const RuleInfo& info, CorrelationType type,
                      const std::vector<GroupField>& group, const WindowResult& result,
                      const std::vector<std::string>& sources);

}  // namespace detect::correlation_window
