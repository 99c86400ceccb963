// The form of printed events (-format): json, the default; xml, each event
// an indented document after a line "Record N"; xmlline, each event's
// document on one line; csv, a header row then a row per event.
#pragma once

#include <string>

#include "tools/quarry/settings.h"

namespace quarry {

// Whether a -format value names a form ("" names json).
bool KnownEventForm(const std::string& format);

// Sets the library's form for the run's printed events; to be called once
// the options are parsed, before any worker thread starts. Counted (-s) and
// forwarded (-type) events keep their JSON form.
void ChooseEventForm(const Settings& s);

// Whether the run prints its events as CSV rows (ChooseEventForm chose it).
bool CSVChosen();

}  // namespace quarry
