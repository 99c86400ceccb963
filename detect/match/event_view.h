// What a detection rule reads of one event: its fields by name and, for
// keyword searches, every value it holds. The programs give the matcher an
// event through this view, so that matching needs no text form of the event.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace detect {

// How a field of an event stands.
enum class FieldState : uint8_t {
  Absent,  // the event has no field of that name
  Null,    // the field is there with no value (an empty element)
  Values,  // the field has one value, or several (a list)
};

// Values are texts as the programs print them (numbers in decimal, hex
// values zero-padded as "0x000003e7", GUIDs without braces, times in RFC
// 3339); the texts stay valid while the view lives.
using FieldValues = std::vector<std::string_view>;

class EventView {
 public:
  virtual ~EventView() = default;
  // The field `name`, resolved as the rule format asks: `EventID` is always
  // the System's; any other name is EventData's named field, then the
  // UserData element's field, then a System field (Channel, Computer,
  // Level, Task, Opcode, Keywords, EventRecordID, Version, Provider_Name,
  // Provider_Guid, ProcessID, ThreadID, UserID, TimeCreated); an event
  // field whose name has spaces answers to the name without them. With
  // Values, `out` gets its texts (it is cleared first).
  virtual FieldState Field(std::string_view name, FieldValues* out) const = 0;
  // Calls `fn(ctx, text)` for every value of the event (System, EventData,
  // UserData, unnamed data) until it returns true; true when one did.
  virtual bool AnyValue(bool (*fn)(void* ctx, std::string_view text), void* ctx) const = 0;
};

}  // namespace detect
