// Substitution values written straight into JSON text, as the JSON form of
// their map value would write them, without making that value first.
#pragma once

#include "evtx/binxml/values.h"
#include "evtx/map/json_writer.h"

namespace evtx {

// A value of category Text as the escaped content of a JSON string (no
// quotes), or any other leaf as a JSON value of its own.
inline void PutValueText(json::JsonOut& out, const ValueRecord& v);
void PutValueJSON(json::JsonOut& out, const ValueRecord& v);

// UTF-16 code units (trailing zero units dropped) as escaped JSON string
// content: the same text as the UTF-8 conversion followed by the escaping.
void PutUTF16Body(json::JsonOut& out, const uint8_t* p, size_t units);
// The same written at o, which has room for 6 bytes a unit; returns the end.
char* WriteUTF16Body(char* o, const uint8_t* p, size_t units);

// PutValueText for the kinds other than strings and unsigned numbers.
void PutOtherValueText(json::JsonOut& out, const ValueRecord& v);

// Strings and unsigned numbers make up most values: they are dispatched
// where the value is written.
inline void PutValueText(json::JsonOut& out, const ValueRecord& v) {
  switch (v.vkind) {
    case ValueKind::ValueString:
      if (v.len) PutUTF16Body(out, v.data, v.len);
      return;
    case ValueKind::ValueUInt8:
    case ValueKind::ValueUInt16:
    case ValueKind::ValueUInt32:
    case ValueKind::ValueUInt64: out.Commit(WriteUnsigned(out.Room(20), v.u)); return;
    default: PutOtherValueText(out, v); return;
  }
}

}  // namespace evtx
