#include "evtx/render/value_text_bytes.h"

namespace evtx {

std::string_view ValueTextBytes(ValueKind kind) {
  // In a text a value is written bare; as a JSON value of its own, a
  // number or a time in quotes, a null value as null (see value_json.cpp).
  switch (kind) {
    case ValueKind::ValueNull: return "nul";
    case ValueKind::ValueUInt8:
    case ValueKind::ValueUInt16:
    case ValueKind::ValueUInt32:
    case ValueKind::ValueUInt64: return "\"0123456789";
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    case ValueKind::ValueInt64: return "\"-0123456789";
    case ValueKind::ValueBool: return "\"aeflrstu";
    case ValueKind::ValueSizeT:
    case ValueKind::ValueHexInt32:
    case ValueKind::ValueHexInt64: return "\"0123456789abcdefx";
    case ValueKind::ValueBinary: return "\"0123456789ABCDEF";
    case ValueKind::ValueGUID: return "\"-0123456789ABCDEF";
    case ValueKind::ValueSID: return "\"-0123456789S";
    // As a date and time with its fraction, and in a text with the local
    // offset where there is one.
    case ValueKind::ValueFileTime:
    case ValueKind::ValueSysTime: return "\"+-.0123456789:TZ";
    default: return {};
  }
}

}  // namespace evtx
