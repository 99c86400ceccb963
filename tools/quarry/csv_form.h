// The CSV form of printed events (-format csv), a timeline for spreadsheets
// and timeline viewers: a header row once per run, then one row per event.
// The columns are listed in one place (csv_form.cpp, MakeColumns), each with
// its title and the writer of its field.
#pragma once

#include <string>
#include <string_view>

#include "evtx/map/sable.h"
#include "tools/quarry/settings.h"

namespace quarry {

// Settles the run's columns from its settings; to be called once, before
// any row is made.
void ChooseCSVColumns(const Settings& s);

// The header row, CR LF included.
void AppendCSVHeader(std::string& out);

// The row of an event from the file `source`, CR LF included. Every field
// holds what the event's JSON form shows, as text: a date as the JSON
// writes it, a null as nothing, a nested map or a list as its JSON text.
void AppendCSVRow(std::string& out, const evtx::SableMap& event, std::string_view source);

}  // namespace quarry
