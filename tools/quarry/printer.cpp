/*
 * Turns one decoded event into output text: the time window is tested first, then the event
 * becomes a JSON line or a CSV row, and with hunt rules active that text is the raw material for
 * detection lines. The settings and the chosen form are shared by the whole run and only read
 * here.
 */
#include "tools/quarry/printer.h"

#include <fmt/format.h>

#include "log/log.h"
#include "tools/common/hunt.h"
#include "tools/quarry/csv_form.h"
#include "tools/quarry/event_form.h"
#include "tools/quarry/settings.h"
#include "tools/quarry/source_key.h"

namespace quarry {

namespace {

// The event's JSON, with the source path when -source asks for it.
void AppendEvent(std::string& out, const std::function<void(std::string&)>& json, std::string_view source) {
  if (!settings.source) {
    json(out);
    return;
  }
  // Adding the source needs the object's finished text, so it is built apart; one buffer per
  // thread keeps its capacity between events.
  thread_local std::string text;
  text.clear();
  json(text);
  AppendWithSource(out, text, source);
}

}  // namespace

void Printer::printEvent(const evtx::SableMap* event) {
  if (event == nullptr) return;
  if (tools::hunt.Active()) {
    // Only detections are printed: one line per rule the event matches.
    tools::hunt.ClearFed();
    // Tested ahead of Detect, so the rules are not run on events outside the window.
    if (!InWindow(*event)) return;
    const std::vector<uint32_t>& hits = tools::hunt.Detect(*event);
    if (hits.empty()) return;
    // The event's line goes to a scratch buffer because only the detections made from it may reach
    // the writer.
    thread_local std::string line;
    line.clear();
    if (AppendEventLine(*event, source_, line)) {
      AppendDetectionLines(hits, line, out_.line());
      out_.EndLine();
    }
    return;
  }
  // Writes straight into the writer's buffer, which relies on AppendEventLine appending nothing
  // when it returns false.
  if (AppendEventLine(*event, source_, out_.line())) out_.EndLine();
}

bool AppendEventLine(const evtx::SableMap& event, std::string_view source, std::string& line) {
  return AppendEventLine(event, source, line, [&event](std::string& out) { evtx::AppendJSON(out, event); });
}

void AppendDetectionLines(const std::vector<uint32_t>& hits, std::string_view line, std::string& out) {
  if (CSVChosen()) {
    AppendCSVDetections(hits, line, out);
  } else {
    tools::hunt.AppendDetections(hits, line, out);
  }
}

bool InWindow(const evtx::SableMap& event) {
  if (settings.start.IsZero() && settings.stop.IsZero()) return true;
  evtx::UTCTime created = evtx::UTCTime::Zero();
  // GetTime yields a true value on failure; the event is then compared as the zero time.
  if (event.GetTime(evtx::SystemTimePath(), &created)) created = evtx::UTCTime::Zero();
  return InWindow(created);
}

bool InWindow(evtx::UTCTime created) {
  // Both ends are inclusive: with a window of 10:00 to 11:00, an event at exactly 11:00 is kept.
  return !(!settings.start.IsZero() && created < settings.start) && !(!settings.stop.IsZero() && created > settings.stop);
}

bool AppendEventLine(const evtx::SableMap& event, std::string_view source, std::string& line,
                     const std::function<void(std::string&)>& json) {
  evtx::UTCTime created = evtx::UTCTime::Zero();
  bool haveTime = false;
  // The creation time is looked up only when a window or the prefix needs it.
  if (settings.timestamp || !settings.start.IsZero() || !settings.stop.IsZero()) {
    haveTime = !event.GetTime(evtx::SystemTimePath(), &created);
    if (!haveTime) created = evtx::UTCTime::Zero();
  }

  // The same bounds as InWindow, so a change to one must be made in both.
  if (!settings.start.IsZero() && created < settings.start) return false;
  if (!settings.stop.IsZero() && created > settings.stop) return false;

  if (settings.timestamp && !haveTime) {
    // The JSON is rendered only if the error will be logged.
    if (logging::Enabled(logging::LError)) {
      std::string text;
      AppendEvent(text, json, source);
      const logging::LogSubject subject(source);
      Errorf("Event time not found: {}", text);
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
    // Nanoseconds since 1970: one second past it gives "1000000000: " before the JSON.
    fmt::format_to(std::back_inserter(line), "{}: ", created.UnixNanoWrapping());
  }
  AppendEvent(line, json, source);
  line.push_back('\n');
  return true;
}

}  // namespace quarry
