#include "tools/quarry/event_form.h"

#include "evtx/core/settings.h"

namespace quarry {

bool KnownEventForm(const std::string& format) {
  return format.empty() || format == "json" || format == "xml" || format == "xmlline";
}

void ChooseEventForm(const Settings& s) {
  if (s.format != "xml" && s.format != "xmlline") return;
  // Carving prints every event it finds, whatever else is asked.
  const bool printing = s.carve || (!s.statflag && s.forward.type.empty());
  if (!printing) return;
  evtx::WorkerForm = s.format == "xml" ? evtx::EventForm::XML : evtx::EventForm::XMLLine;
  // The document is made from the decoded record, by the chunk worker.
  evtx::RenderInWorkers = true;
}

}  // namespace quarry
