// What a substitution value becomes in an event map, known from its record
// kind alone, noted while instance data is decoded so that rendering can
// pick a plan without looking at the values again.
#pragma once

#include <array>
#include <cstdint>

#include "evtx/binxml/binxml.h"
#include "evtx/binxml/values.h"

namespace evtx {

// The categories: null, text, some other leaf (time, list, bytes), the map of
// an embedded template instance, or anything else (a missing record,
// embedded Binary XML without an instance).
enum class ValueCategory : uint8_t { Null, Text, Other, Embedded, Shape };
inline ValueCategory CategoryOf(const Element* value);

// The category of each value record kind, looked up for every value of
// every event.
inline constexpr auto kValueKindCategories = [] {
  std::array<ValueCategory, static_cast<size_t>(ValueKind::UnkVal) + 1> c{};
  for (ValueCategory& x : c) x = ValueCategory::Text;
  c[static_cast<size_t>(ValueKind::ValueNull)] = ValueCategory::Null;
  for (ValueKind k : {ValueKind::AnsiString, ValueKind::ValueFileTime, ValueKind::ValueSysTime,
                      ValueKind::ValueStringTable, ValueKind::ValueArrayUInt16, ValueKind::ValueArrayUInt64}) {
    c[static_cast<size_t>(k)] = ValueCategory::Other;
  }
  // The other arrays are lists of their elements' texts.
  for (size_t k = 0; k < c.size(); ++k) {
    if (IsElementArray(static_cast<ValueKind>(k))) c[k] = ValueCategory::Other;
  }
  return c;
}();

inline ValueCategory CategoryOf(const Element* value) {
  if (value == nullptr) return ValueCategory::Shape;
  if (value->kind == Kind::Value) {
    return kValueKindCategories[static_cast<size_t>(static_cast<const ValueRecord*>(value)->vkind)];
  }
  if (value->kind == Kind::TemplateInstance) return ValueCategory::Embedded;
  if (value->kind == Kind::Fragment) {
    const Element* inner = static_cast<const Fragment*>(value)->BinXMLElement;
    return inner != nullptr && inner->kind == Kind::TemplateInstance ? ValueCategory::Embedded : ValueCategory::Shape;
  }
  return ValueCategory::Shape;
}

// Notes what the render plans need of a value (see TemplateInstanceData):
// its category in *category, that category in the bits of *met, and in
// *large whether it is a large typed value.
inline void NoteCategory(const Element* value, uint8_t* category, unsigned* met, bool* large) {
  const ValueCategory c = CategoryOf(value);
  *category = static_cast<uint8_t>(c);
  *met |= 1u << static_cast<unsigned>(c);
  if (value != nullptr && value->kind == Kind::Value) {
    *large = *large || static_cast<const ValueRecord*>(value)->Size >= kLargeValueBytes;
  }
}

}  // namespace evtx
