#include "tools/quarry/csv_form.h"

#include <vector>

#include "evtx/core/utctime.h"
#include "tools/quarry/csv_text.h"

namespace quarry {

namespace {

using evtx::SableElement;
using evtx::SableKind;
using evtx::SableMap;

// Between the fields of the Details column: a mark that data values seldom
// hold, so that the pieces stay apart for a reader.
constexpr std::string_view kDetailsSeparator = " \xC2\xA6 ";

// What a column's writer gets of an event.
struct RowEvent {
  const SableMap& event;
  // The Event element's map and its System map, when the event has them.
  const SableMap* top = nullptr;
  const SableMap* system = nullptr;
  std::string_view source;
};

using FieldWriter = void (*)(CSVRow&, const RowEvent&);

struct Column {
  std::string_view title;
  FieldWriter write;
};

const SableMap* MapAt(const SableMap* m, std::string_view key) {
  if (m == nullptr) return nullptr;
  const SableElement* e = m->Find(key);
  if (e == nullptr || !e->IsMap() || std::get<evtx::SableMapPtr>(e->storage()) == nullptr) return nullptr;
  return &e->map();
}

const SableElement* At(const SableMap* m, std::string_view key) { return m == nullptr ? nullptr : m->Find(key); }

// A value's text within the open field: as the JSON form shows it, without
// the quotes of a JSON string.
void PutValue(CSVRow& row, const SableElement* e) {
  if (e == nullptr) return;
  switch (e->kind()) {
    case SableKind::Null: return;
    case SableKind::Text: row.Put(e->text()); return;
    case SableKind::Time: {
      char date[evtx::kRFC3339NanoMaxBytes];
      row.Put(std::string_view(date, static_cast<size_t>(evtx::WriteRFC3339Nano(date, e->time()) - date)));
      return;
    }
    default: break;
  }
  // Maps, lists and bytes as their JSON text; bytes are a JSON string of
  // base64, which needs no escapes, shown without its quotes.
  thread_local std::string json;
  json.clear();
  evtx::AppendJSON(json, *e);
  std::string_view text = json;
  // A list or map that is absent is null, which shows as nothing.
  if (text == "null") return;
  if (e->kind() == SableKind::Bytes && text.size() >= 2) text = text.substr(1, text.size() - 2);
  row.Put(text);
}

void ValueField(CSVRow& row, const SableElement* e) {
  row.BeginField();
  PutValue(row, e);
  row.EndField();
}

void WriteSource(CSVRow& row, const RowEvent& ev) { row.Field(ev.source); }

void WriteTimestamp(CSVRow& row, const RowEvent& ev) {
  ValueField(row, At(MapAt(ev.system, "TimeCreated"), "SystemTime"));
}

void WriteComputer(CSVRow& row, const RowEvent& ev) { ValueField(row, At(ev.system, "Computer")); }

void WriteChannel(CSVRow& row, const RowEvent& ev) { ValueField(row, At(ev.system, "Channel")); }

// The number, also where qualifiers make EventID a map.
void WriteEventID(CSVRow& row, const RowEvent& ev) {
  const SableElement* id = At(ev.system, "EventID");
  if (id != nullptr && id->IsMap()) id = At(MapAt(ev.system, "EventID"), "Value");
  ValueField(row, id);
}

void WriteRecordID(CSVRow& row, const RowEvent& ev) { ValueField(row, At(ev.system, "EventRecordID")); }

void WriteLevel(CSVRow& row, const RowEvent& ev) { ValueField(row, At(ev.system, "Level")); }

// The name of the provider. A Provider element whose only attribute is its
// name is stored under that name, with an empty text, where the element
// stood: the first of System's children.
void WriteProvider(CSVRow& row, const RowEvent& ev) {
  if (ev.system == nullptr) return row.Field("");
  if (const SableMap* provider = MapAt(ev.system, "Provider")) return ValueField(row, provider->Find("Name"));
  const auto& entries = ev.system->entries();
  if (!ev.system->Contains("Provider") && !entries.empty()) {
    const SableElement& first = entries.front().value;
    if (first.IsText() && first.text().empty()) return row.Field(entries.front().key);
  }
  row.Field("");
}

// One "Name: value" piece of the Details field.
void PutPiece(CSVRow& row, std::string_view name, const SableElement& value, bool* any) {
  if (*any) row.Put(kDetailsSeparator);
  *any = true;
  row.Put(name);
  row.Put(": ");
  PutValue(row, &value);
}

// The pieces of a map's entries in stored order; namespace declarations
// are no data.
void PutFields(CSVRow& row, const SableMap& m, bool* any) {
  for (const SableMap::Entry& entry : m.entries()) {
    if (entry.key != "xmlns") PutPiece(row, entry.key, entry.value, any);
  }
}

// The event's data: the fields of EventData (unnamed elements under the
// keys the event map gives them, their name and position), those of
// UserData's element, and of any other element beside System.
void WriteDetails(CSVRow& row, const RowEvent& ev) {
  row.BeginField();
  bool any = false;
  if (ev.top != nullptr) {
    for (const SableMap::Entry& section : ev.top->entries()) {
      if (section.key == "System" || section.key == "xmlns" || section.value.IsNull()) continue;
      const SableMap* fields = MapAt(ev.top, section.key);
      if (fields == nullptr) {
        // Plain content, as a piece of its own.
        PutPiece(row, section.key, section.value, &any);
        continue;
      }
      if (section.key == "UserData") {
        for (const SableMap::Entry& element : fields->entries()) {
          if (const SableMap* inner = MapAt(fields, element.key)) {
            PutFields(row, *inner, &any);
          } else if (element.key != "xmlns") {
            PutPiece(row, element.key, element.value, &any);
          }
        }
        continue;
      }
      PutFields(row, *fields, &any);
    }
  }
  row.EndField();
}

// The columns in their order. Columns that other settings bring (rule
// matches after Timestamp) go in here.
std::vector<Column> MakeColumns(const Settings& s) {
  std::vector<Column> columns;
  if (s.source) columns.push_back({"Source", WriteSource});
  columns.push_back({"Timestamp", WriteTimestamp});
  columns.push_back({"Computer", WriteComputer});
  columns.push_back({"Channel", WriteChannel});
  columns.push_back({"EventID", WriteEventID});
  columns.push_back({"RecordID", WriteRecordID});
  columns.push_back({"Level", WriteLevel});
  columns.push_back({"Provider", WriteProvider});
  columns.push_back({"Details", WriteDetails});
  return columns;
}

// Written once before any row, read by every decoding thread.
std::vector<Column> gColumns;

}  // namespace

void ChooseCSVColumns(const Settings& s) { gColumns = MakeColumns(s); }

void AppendCSVHeader(std::string& out) {
  CSVRow row(out);
  for (const Column& c : gColumns) row.Field(c.title);
  row.End();
}

void AppendCSVRow(std::string& out, const SableMap& event, std::string_view source) {
  const SableMap* top = MapAt(&event, "Event");
  const RowEvent ev{event, top, MapAt(top, "System"), source};
  CSVRow row(out);
  for (const Column& c : gColumns) c.write(row, ev);
  row.End();
}

}  // namespace quarry
