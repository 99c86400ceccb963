#include "tools/quarry/printer.h"

#include <fmt/format.h>

#include "log/log.h"
#include "tools/quarry/settings.h"

namespace quarry {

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
      json_.clear();
      evtx::AppendJSON(json_, *event);
      const logging::LogSubject subject(source_);
      Errorf("Event time not found: {}", json_);
    }
    return;
  }
  std::string& line = out_.line();
  if (settings.timestamp) {
    fmt::format_to(std::back_inserter(line), "{}: ", created.UnixNanoWrapping());
  }
  evtx::AppendJSON(line, *event);
  line.push_back('\n');
  out_.EndLine();
}

}  // namespace quarry
