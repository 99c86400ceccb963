#include "tools/quarry/csv_form.h"

#include <algorithm>
#include <vector>

#include "evtx/map/json_writer.h"
#include "evtx/render/csv_writer.h"
#include "tools/common/hunt.h"

namespace quarry {

namespace {

using evtx::CSVFields;
using evtx::SableElement;
using evtx::SableMap;

// Between the fields of the Details column: a mark that data values seldom
// hold, so that the pieces stay apart for a reader.
constexpr std::string_view kDetailsSeparator = " \xC2\xA6 ";

// What a column's writer gets of an event: the Event element's map and its
// System map, when the event has them.
struct RowEvent {
  const SableMap* top = nullptr;
  const SableMap* system = nullptr;
};

using FieldWriter = void (*)(CSVFields&, const RowEvent&);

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

void WriteTimestamp(CSVFields& row, const RowEvent& ev) {
  row.ElementField(At(MapAt(ev.system, "TimeCreated"), "SystemTime"));
}

void WriteComputer(CSVFields& row, const RowEvent& ev) { row.ElementField(At(ev.system, "Computer")); }

void WriteChannel(CSVFields& row, const RowEvent& ev) { row.ElementField(At(ev.system, "Channel")); }

// The number, also where qualifiers make EventID a map.
void WriteEventID(CSVFields& row, const RowEvent& ev) {
  const SableElement* id = At(ev.system, "EventID");
  if (id != nullptr && id->IsMap()) id = At(MapAt(ev.system, "EventID"), "Value");
  row.ElementField(id);
}

void WriteRecordID(CSVFields& row, const RowEvent& ev) { row.ElementField(At(ev.system, "EventRecordID")); }

void WriteLevel(CSVFields& row, const RowEvent& ev) { row.ElementField(At(ev.system, "Level")); }

// The name of the provider. A Provider element whose only attribute is its
// name is stored under that name, with an empty text, where the element
// stood: the first of System's children.
void WriteProvider(CSVFields& row, const RowEvent& ev) {
  if (ev.system == nullptr) return row.Field("");
  if (const SableMap* provider = MapAt(ev.system, "Provider")) return row.ElementField(provider->Find("Name"));
  const auto& entries = ev.system->entries();
  if (!ev.system->Contains("Provider") && !entries.empty()) {
    const SableElement& first = entries.front().value;
    if (first.IsText() && first.text().empty()) return row.Field(entries.front().key);
  }
  row.Field("");
}

// One "Name: value" piece of the Details field.
void PutPiece(CSVFields& row, std::string_view name, const SableElement& value, bool* any) {
  if (*any) row.Put(kDetailsSeparator);
  *any = true;
  row.Put(name);
  row.Put(": ");
  row.PutElement(&value);
}

// The pieces of a map's entries in stored order; namespace declarations
// are no data.
void PutFields(CSVFields& row, const SableMap& m, bool* any) {
  for (const SableMap::Entry& entry : m.entries()) {
    if (entry.key != "xmlns") PutPiece(row, entry.key, entry.value, any);
  }
}

// The event's data: the fields of EventData (unnamed elements under the
// keys the event map gives them, their name and position), those of
// UserData's element, and of any other element beside System.
void WriteDetails(CSVFields& row, const RowEvent& ev) {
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

// The columns of the event's row in their order. Columns that other
// settings bring (rule matches after Timestamp) go in here.
std::vector<Column> EventColumns(const Settings& s) {
  (void)s;
  return {
      {"Timestamp", WriteTimestamp}, {"Computer", WriteComputer}, {"Channel", WriteChannel},
      {"EventID", WriteEventID},     {"RecordID", WriteRecordID}, {"Level", WriteLevel},
      {"Provider", WriteProvider},   {"Details", WriteDetails},
  };
}

// Before the event's columns: the file's, written by the printer.
constexpr std::string_view kSourceTitle = "Source";

class Layout final : public evtx::CSVLayout {
 public:
  void WriteRow(const SableMap& event, CSVFields& out) const override {
    RowEvent ev;
    ev.top = MapAt(&event, "Event");
    ev.system = MapAt(ev.top, "System");
    for (const Column& c : columns) c.write(out, ev);
  }

  std::vector<Column> columns;
};

// Written once before any row, read by every decoding thread.
Layout gLayout;
bool gSource = false;
// With rules, each row is a detection: the rule's columns follow Timestamp.
bool gRules = false;
constexpr std::string_view kRuleTitles[] = {"Rule", "RuleLevel", "RuleId"};

// A field at the end of `out`, followed by the comma before the next.
void AppendFieldBefore(std::string& out, std::string_view text) {
  evtx::json::JsonOut o(out);
  evtx::CSVOut row(o);
  row.Field(text);
  o.Put(',');
}

}  // namespace

void ChooseCSVColumns(const Settings& s) {
  gSource = s.source;
  gRules = !s.hunt.rules.Get().empty();
  gLayout.columns = EventColumns(s);
  evtx::WorkerCSV = &gLayout;
}

void AppendCSVHeader(std::string& out) {
  if (gSource) AppendFieldBefore(out, kSourceTitle);
  evtx::json::JsonOut o(out);
  evtx::CSVOut row(o);
  for (const Column& c : gLayout.columns) {
    row.Field(c.title);
    if (gRules && c.write == WriteTimestamp) {
      for (std::string_view title : kRuleTitles) row.Field(title);
    }
  }
  row.EndRow();
}

void AppendCSVDetections(const std::vector<uint32_t>& hits, std::string_view row, std::string& out) {
  // The end of the Timestamp field: after the file's field, when there is
  // one (quoted when it holds a comma or a quote), then up to the comma that
  // ends the time, which holds neither.
  size_t at = 0;
  if (gSource) {
    if (!row.empty() && row[0] == '"') {
      at = 1;
      while (at < row.size() && !(row[at] == '"' && (at + 1 == row.size() || row[at + 1] != '"'))) {
        at += row[at] == '"' ? 2 : 1;
      }
      ++at;
    } else {
      at = row.find(',');
    }
    if (at < row.size()) ++at;
  }
  const size_t end = std::min(row.find(',', at), row.size());
  for (uint32_t rule : hits) {
    const detect::RuleInfo& info = tools::hunt.Info(rule);
    out.append(row.substr(0, end));
    evtx::json::JsonOut o(out);
    evtx::CSVOut fields(o);
    o.Put(',');
    // The fields after the first bring their own commas.
    fields.Field(info.title);
    fields.Field(detect::LevelName(info.level));
    fields.Field(info.id);
    o.Put(row.substr(end));
  }
}

void AppendCSVRow(std::string& out, const SableMap& event, std::string_view source) {
  if (gSource) AppendFieldBefore(out, source);
  if (const evtx::RenderedForm* r = event.rendered()) {
    out += r->text();
  } else {
    evtx::AppendEventCSV(out, event);
  }
}

}  // namespace quarry
