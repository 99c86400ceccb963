// The CSV form of printed events (-format csv), a timeline for spreadsheets
// and timeline viewers: a header row once per run, then one row per event.
// The columns are listed in one place (csv_form.cpp): with -source the
// event's file first, written by the printer; then the event's own, whose
// fields the chunk workers write through the library's CSV form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "evtx/map/sable.h"
#include "tools/quarry/settings.h"

namespace quarry {

// Settles the run's columns from its settings and makes them the layout of
// the workers' rows; to be called once, before any worker thread starts.
void ChooseCSVColumns(const Settings& s);

// The header row, CR LF included.
void AppendCSVHeader(std::string& out);

// The row of an event from the file `source` as the worker made it, with
// the file's column in front when the run has it; CR LF included.
void AppendCSVRow(std::string& out, const evtx::SableMap& event, std::string_view source);

// With rules, one row per rule of `hits`: `row` (as AppendCSVRow wrote
// it) with the rule's title, level and id after its Timestamp.
void AppendCSVDetections(const std::vector<uint32_t>& hits, std::string_view row, std::string& out);

}  // namespace quarry
