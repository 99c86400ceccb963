#include "tools/quarry/printer.h"

#include <fmt/format.h>

#include "log/log.h"
#include "tools/quarry/csv_form.h"
#include "tools/quarry/event_form.h"
#include "tools/quarry/settings.h"
#include "tools/quarry/source_key.h"

namespace quarry {

namespace {

// The event's JSON, with the source path when -source asks for it.
void AppendEvent(std::string& out, const evtx::SableMap& event, std::string_view source) {
  if (!settings.source) {
    evtx::AppendJSON(out, event);
    return;
  }
  thread_local std::string json;
  json.clear();
  evtx::AppendJSON(json, event);
  AppendWithSource(out, json, source);
}

}  // namespace

void Printer::printEvent(const evtx::SableMap* event) {
  if (event == nullptr) return;
  if (AppendEventLine(*event, source_, out_.line())) out_.EndLine();
}

bool AppendEventLine(const evtx::SableMap& event, std::string_view source, std::string& line) {
  evtx::UTCTime created = evtx::UTCTime::Zero();
  bool haveTime = false;
  // The creation time is looked up only when a window or the prefix needs it.
  if (settings.timestamp || !settings.start.IsZero() || !settings.stop.IsZero()) {
    haveTime = !event.GetTime(evtx::SystemTimePath(), &created);
    if (!haveTime) created = evtx::UTCTime::Zero();
  }

  if (!settings.start.IsZero() && created < settings.start) return false;
  if (!settings.stop.IsZero() && created > settings.stop) return false;

  if (settings.timestamp && !haveTime) {
    if (logging::Enabled(logging::LError)) {
      std::string json;
      AppendEvent(json, event, source);
      const logging::LogSubject subject(source);
      Errorf("Event time not found: {}", json);
    }
    return false;
  }
  if (CSVChosen()) {
    // The row the worker made, which ends as rows do; -t has no place in
    // one (see the driver).
    AppendCSVRow(line, event, source);
    return true;
  }
  if (settings.timestamp) {
    fmt::format_to(std::back_inserter(line), "{}: ", created.UnixNanoWrapping());
  }
  AppendEvent(line, event, source);
  line.push_back('\n');
  return true;
}

}  // namespace quarry
