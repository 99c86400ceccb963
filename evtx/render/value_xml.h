// Texts and substitution values written as XML character data, straight
// into the text being made (the cursor writer of the JSON form serves here
// too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "evtx/binxml/values.h"
#include "evtx/map/json_writer.h"

namespace evtx {

// Where a text stands, which decides what is escaped besides & < > " and
// the control characters: in an attribute value also tabs and line breaks
// (a reader would turn them into blanks); in element content nothing more
// in the indented layout, line breaks too in the one-line layout.
enum class XMLPlace : uint8_t { Content, ContentOneLine, Attribute };

// Bytes written as they are wherever they stand: ASCII but for the control
// characters and & < > ".
inline bool PlainXMLByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"';
}

// UTF-8 text, escaped; bytes that do not form UTF-8 become U+FFFD.
void PutXMLText(json::JsonOut& out, std::string_view text, XMLPlace place);
// UTF-16 code units (trailing zero units dropped), escaped.
void PutXMLUTF16(json::JsonOut& out, const uint8_t* p, size_t units, XMLPlace place);

// A value's text form, escaped; a null value writes nothing. A list value
// given a `repeat` text (what closes its element and opens the next copy)
// is written item by item with that text between them, as an element
// repeated for each item; otherwise a list is written as its text form.
inline void PutValueXML(json::JsonOut& out, const ValueRecord& v, XMLPlace place, std::string_view repeat = {});

// PutValueXML for the kinds other than strings and unsigned numbers.
void PutOtherValueXML(json::JsonOut& out, const ValueRecord& v, XMLPlace place, std::string_view repeat);

// Strings and unsigned numbers make up most values: they are dispatched
// where the value is written.
inline void PutValueXML(json::JsonOut& out, const ValueRecord& v, XMLPlace place, std::string_view repeat) {
  switch (v.vkind) {
    case ValueKind::ValueString:
      if (v.len) PutXMLUTF16(out, v.data, v.len, place);
      return;
    case ValueKind::ValueUInt8:
    case ValueKind::ValueUInt16:
    case ValueKind::ValueUInt32:
    case ValueKind::ValueUInt64: out.Commit(WriteUnsigned(out.Room(20), v.u)); return;
    default: PutOtherValueXML(out, v, place, repeat); return;
  }
}

}  // namespace evtx
