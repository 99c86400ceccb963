#include "tools/quarry/printer.h"

#include <fmt/format.h>

#include "log/log.h"
#include "tools/quarry/settings.h"
#include "tools/quarry/source_key.h"

namespace quarry {

void Printer::AppendEvent(std::string& out, const evtx::SableMap& event) {
  if (!settings.source) {
    evtx::AppendJSON(out, event);
    return;
  }
  json_.clear();
  evtx::AppendJSON(json_, event);
  AppendWithSource(out, json_, source_);
}

void Printer::printEvent(const evtx::SableMap* event) {
  if (event == nullptr) return;
  evtx::UTCTime created = evtx::UTCTime::Zero();
  bool haveTime = false;
  // The creation time is looked up only when a window or the prefix needs it.
  if (settings.timestamp || !settings.start.IsZero() || !settings.stop.IsZero()) {
    haveTime = !event->GetTime(evtx::SystemTimePath(), &created);
    if (!haveTime) created = evtx::UTCTime::Zero();
  }

  if (!settings.start.IsZero() && created < settings.start) return;
  if (!settings.stop.IsZero() && created > settings.stop) return;

  if (settings.timestamp && !haveTime) {
    if (logging::Enabled(logging::LError)) {
      std::string json;
      AppendEvent(json, *event);
      const logging::LogSubject subject(source_);
      Errorf("Event time not found: {}", json);
    }
    return;
  }
  std::string& line = out_.line();
  if (settings.timestamp) {
    fmt::format_to(std::back_inserter(line), "{}: ", created.UnixNanoWrapping());
  }
  AppendEvent(line, *event);
  line.push_back('\n');
  out_.EndLine();
}

}  // namespace quarry
