#include "tools/quarry/event_form.h"

#include "evtx/core/settings.h"
#include "tools/quarry/csv_form.h"

namespace quarry {

namespace {

// Written by ChooseEventForm only.
bool gCSV = false;

}  // namespace

bool KnownEventForm(const std::string& format) {
  return format.empty() || format == "json" || format == "xml" || format == "xmlline" || format == "csv";
}

void ChooseEventForm(const Settings& s) {
  if (s.format != "xml" && s.format != "xmlline" && s.format != "csv") return;
  // Carving prints every event it finds, whatever else is asked.
  const bool printing = s.carve || (!s.statflag && s.forward.type.empty());
  if (!printing) return;
  if (s.format == "csv") {
    gCSV = true;
    evtx::WorkerForm = evtx::EventForm::CSV;
    ChooseCSVColumns(s);
  } else {
    evtx::WorkerForm = s.format == "xml" ? evtx::EventForm::XML : evtx::EventForm::XMLLine;
  }
  // The document or the row is made from the decoded record, by the chunk
  // worker.
  evtx::RenderInWorkers = true;
}

bool CSVChosen() { return gCSV; }

}  // namespace quarry
