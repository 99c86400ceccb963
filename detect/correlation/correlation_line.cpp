/*
 * Builds the line by appending straight to the caller's string, with no JSON tree in between. The
 * fixed keys are written out in byte order, so a new key has to be put in at its sorted place;
 * only the group's fields are sorted at run time. Names and texts go through the JSON string
 * writer, numbers and times do not.
 */
#include "detect/correlation/correlation_line.h"

#include <algorithm>

#include "evtx/core/utctime.h"
#include "evtx/map/sable.h"

namespace detect::correlation_window {
namespace {

void AppendTime(std::string& out, int64_t nanos) {
  out += '"';
  evtx::AppendRFC3339Nano(out, evtx::UTCTime::FromUnixNano(nanos));
  out += '"';
}

}  // namespace

void AppendFiringLine(std::string& out, const RuleInfo& info, CorrelationType type,
                      const std::vector<GroupField>& group, const WindowResult& result,
                      const std::vector<std::string>& sources) {
  out += "{\"@correlation\":{\"count\":";
  out += std::to_string(result.count);
  out += ",\"first\":";
  AppendTime(out, result.first);
  out += ",\"group\":{";
  std::vector<const GroupField*> sorted;
  sorted.reserve(group.size());
  for (const GroupField& f : group) sorted.push_back(&f);
  // Sorts pointers, so the group keeps its own order and no texts are copied.
  std::sort(sorted.begin(), sorted.end(), [](const GroupField* a, const GroupField* b) { return a->name < b->name; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ',';
    evtx::AppendJSONString(out, sorted[i]->name);
    out += ':';
    const std::vector<std::string>& values = sorted[i]->values;
    // One value becomes a bare text, so a reader must expect both "a" and ["a","b"] for the same
    // field.
    if (values.size() == 1) {
      evtx::AppendJSONString(out, values[0]);
      continue;
    }
    out += '[';
    for (size_t j = 0; j < values.size(); ++j) {
      if (j > 0) out += ',';
      evtx::AppendJSONString(out, values[j]);
    }
    out += ']';
  }
  out += "},\"id\":";
  evtx::AppendJSONString(out, info.id);
  out += ",\"last\":";
  AppendTime(out, result.last);
  out += ",\"level\":";
  evtx::AppendJSONString(out, LevelName(info.level));
  out += ",\"title\":";
  evtx::AppendJSONString(out, info.title);
  out += ",\"type\":";
  evtx::AppendJSONString(out, CorrelationTypeName(type));
  out += "},\"@events\":[";
  for (size_t i = 0; i < result.events.size(); ++i) {
    const EventMark& e = result.events[i];
    out += i > 0 ? ",{\"@source\":" : "{\"@source\":";
    // A source index out of range gives an empty text, which keeps the key present.
    evtx::AppendJSONString(out, e.source < sources.size() ? std::string_view(sources[e.source]) : std::string_view());
    out += ",\"EventRecordID\":";
    out += std::to_string(e.recordID);
    out += '}';
  }
  out += "]}\n";
}

}  // namespace detect::correlation_window
