// The CSV form of an event: one row of fields that the program lays out
// from the event map (CSVLayout), written as RFC 4180 has it. A field that
// holds a comma, a double quote, a carriage return or a line feed stands
// between double quotes, its quotes doubled; the row ends with CR LF. Text
// is UTF-8, a byte that begins no valid sequence written as U+FFFD, as the
// JSON form replaces it. A value shows as the JSON form shows it, as text:
// a string's characters, a date as the JSON writes it, a null as nothing,
// a list or a nested map as its JSON text.
//
// The row of a template's events is worked out once, as a render plan,
// from the map in which the values stand as placeholders: each field is
// its fixed text and values, and whether it needs quotes is settled as it
// is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "evtx/binxml/values.h"
#include "evtx/map/json_writer.h"
#include "evtx/map/sable.h"

namespace evtx {

struct RenderPlan;

inline constexpr std::string_view kCSVRowEnd = "\r\n";

// What a layout writes a row into, field by field.
class CSVFields {
 public:
  virtual ~CSVFields() = default;
  virtual void BeginField() = 0;
  // Text of the open field, as it is.
  virtual void Put(std::string_view text) = 0;
  // An element of the event map, in its text form (nothing for none).
  virtual void PutElement(const SableElement* e) = 0;
  virtual void EndField() = 0;
  // A whole field of text.
  void Field(std::string_view text) {
    BeginField();
    Put(text);
    EndField();
  }
  void ElementField(const SableElement* e) {
    BeginField();
    PutElement(e);
    EndField();
  }
};

// The program's columns: the fields of an event's row, from its map. Called
// on the decoding threads, for events and for the maps of plans, so it
// keeps no state; it reads the map only (any key may be missing).
class CSVLayout {
 public:
  virtual ~CSVLayout() = default;
  virtual void WriteRow(const SableMap& event, CSVFields& out) const = 0;
};

// The layout of the rows the chunk workers make with EventForm::CSV; set
// by the program, with WorkerForm, before any worker thread starts.
extern const CSVLayout* WorkerCSV;

// Writes rows at the end of a JSON writer's text.
class CSVOut final : public CSVFields {
 public:
  explicit CSVOut(json::JsonOut& out) : out_(out) {}
  void BeginField() override;
  void Put(std::string_view text) override;
  void PutElement(const SableElement* e) override;
  void EndField() override;
  // A substitution value, as PutElement writes its map value.
  void PutValue(const ValueRecord& v);
  // The open field is to be quoted whatever else it holds.
  void NeedQuotes() { quoted_ = true; }
  // Text already fit for the field (quotes doubled).
  void PutEscaped(std::string_view text) { out_.Put(text); }
  // After the last field.
  void EndRow() { out_.Put(kCSVRowEnd); }

 private:
  void PutUTF16(const uint8_t* p, size_t units);

  json::JsonOut& out_;
  size_t fieldStart_ = 0;
  bool quoted_ = false;
  bool first_ = true;
};

// Appends the row of an event map, through WorkerCSV.
void AppendEventCSV(std::string& out, const SableMap& m);

// The row of a placeholder map as the plan's fixed text, pieces and fields.
// False when a value stands inside a nested map or list (such events take
// the general way).
bool PlanCSV(const SableMap& placeholders, RenderPlan* plan);

// The row of an event through its plan.
void PutPlannedCSV(json::JsonOut& out, const RenderPlan& plan, const Element* const* values);

}  // namespace evtx
