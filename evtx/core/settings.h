// Process-wide settings of the library, written by a program before any
// worker thread starts and only read afterwards.
#pragma once

#include <cstdint>

namespace evtx {

// The two configurations of the library: the dump tool's and the monitor
// tool's. They differ in four visible points: file times at whole-second
// precision, empty literal text rejected, parse diagnostics always on, and
// the raw signature in the file header's text form (all in the monitor one).
enum class Profile { Dump, Monitor };

void SetProfile(Profile p);
// Read inline: decoding asks for it for nearly every record.
extern Profile gProfile;
inline Profile CurrentProfile() { return gProfile; }
inline bool MonitorProfile() { return CurrentProfile() == Profile::Monitor; }

// Carving mode: decoding problems of chunks found in raw data are stepped
// over or kept quiet. Set once before carving, never cleared.
extern bool ModeCarving;

// Parse diagnostics: record the last parsed records and dump the stream
// around each reported error. Always on in the monitor profile.
extern bool Debug;
inline bool DiagnosticsOn() { return Debug || MonitorProfile(); }

// Event maps rendered in the chunk workers: each map a chunk delivers
// carries its JSON form, made by the worker (through the template's render
// plan where one applies, which leaves only the values at KnownPaths() in
// the map). Off by default; the programs, which read no other path, turn
// it on so that the consumer of the events only copies text.
extern bool RenderInWorkers;

// Which events the chunk workers make into maps, by their identifiers as
// SableMap::EventID and SableMap::EventRecordID read them: an event refused
// is dropped before its JSON form is made. None (the default): every event.
class EventSelection {
 public:
  virtual ~EventSelection() = default;
  // Which identifiers Keeps looks at (the others are passed as 0, unread).
  virtual bool UsesEventID() const = 0;
  virtual bool UsesRecordID() const = 0;
  virtual bool Keeps(int64_t eventID, int64_t recordID) const = 0;
};
extern const EventSelection* Selection;

// The text the chunk workers make of each event when RenderInWorkers is on:
// its JSON form, or its XML document, indented (after a line "Record N")
// or on one line, or its CSV row in the program's layout (WorkerCSV,
// render/csv_writer.h). With XML the decoder also keeps the records that
// only the XML form shows (CDATA sections, processing instructions); with
// the other forms they stay unknown tokens, as the JSON form has always had
// them.
enum class EventForm : unsigned char { JSON, XML, XMLLine, CSV };
extern EventForm WorkerForm;
inline bool XMLChosen() { return WorkerForm == EventForm::XML || WorkerForm == EventForm::XMLLine; }

}  // namespace evtx
