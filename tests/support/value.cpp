/*
 * Builds typed values as a type code plus encoded bytes. Numbers go through fixed(), which writes
 * them little-endian; text, structures and arrays are encoded first and handed to raw().
 * binXmlAt() differs in that it stores a callback and leaves the bytes empty. The descriptor
 * setters alter a finished value without touching its data.
 */
#include "tests/support/value.h"

#include <bit>
#include <utility>

#include "tests/support/binxml.h"
#include "tests/support/text.h"

namespace evtxwriter {
namespace {

// Writes the low `width` bytes of v, lowest first: 0x3E7 as a 32-bit number becomes E7 03 00 00.
template <typename T>
Value fixed(uint8_t type, T v, size_t width = sizeof(T)) {
  Value out;
  out.type = type;
  const auto bits = static_cast<uint64_t>(v);
  for (size_t i = 0; i < width; ++i) out.data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return out;
}

}  // namespace

Value Value::null() { return Value{}; }

Value Value::string(std::string_view utf8, bool terminator) {
  return string16(utf16(utf8), terminator);
}

Value Value::string16(std::u16string_view units, bool terminator) {
  return raw(StringType, utf16Bytes(units, terminator));
}

Value Value::ansi(std::string_view text, bool terminator) {
  // The bytes are taken as given, with no conversion from UTF-8 to a code page.
  Bytes b(text.begin(), text.end());
  if (terminator) b.push_back(0);
  return raw(AnsiStringType, std::move(b));
}

Value Value::int8(int8_t v) { return fixed(Int8Type, static_cast<uint8_t>(v)); }
Value Value::uint8(uint8_t v) { return fixed(UInt8Type, v); }
Value Value::int16(int16_t v) { return fixed(Int16Type, static_cast<uint16_t>(v)); }
Value Value::uint16(uint16_t v) { return fixed(UInt16Type, v); }
Value Value::int32(int32_t v) { return fixed(Int32Type, static_cast<uint32_t>(v)); }
Value Value::uint32(uint32_t v) { return fixed(UInt32Type, v); }
Value Value::int64(int64_t v) { return fixed(Int64Type, static_cast<uint64_t>(v)); }
Value Value::uint64(uint64_t v) { return fixed(UInt64Type, v); }
// bit_cast keeps the IEEE bit pattern; a plain conversion would turn 1.5 into 1. Here 1.5 becomes
// 00 00 C0 3F.
Value Value::real32(float v) { return fixed(Real32Type, std::bit_cast<uint32_t>(v)); }
Value Value::real64(double v) { return fixed(Real64Type, std::bit_cast<uint64_t>(v)); }
Value Value::boolean(bool v) { return boolRaw(v ? 1 : 0); }
Value Value::boolRaw(int32_t v) { return fixed(BoolType, static_cast<uint32_t>(v)); }
Value Value::binary(Bytes bytes) { return raw(BinaryType, std::move(bytes)); }

Value Value::guid(const Guid& g) {
  return raw(GuidType, Bytes(g.bytes.begin(), g.bytes.end()));
}

Value Value::sizeT(uint64_t v, int width) {
  // A width other than 4 is treated as 8; with 4 the upper half of v is dropped.
  return fixed(SizeTType, v, width == 4 ? 4 : 8);
}

Value Value::fileTime(uint64_t ticks) { return fixed(FileTimeType, ticks); }
Value Value::sysTime(const SysTime& t) { return raw(SysTimeType, t.encode()); }
Value Value::sid(const Sid& s) { return raw(SidType, s.encode()); }
Value Value::hexInt32(uint32_t v) { return fixed(HexInt32Type, v); }
Value Value::hexInt64(uint64_t v) { return fixed(HexInt64Type, v); }
Value Value::binXml(Bytes bytes) { return raw(BinXmlType, std::move(bytes)); }
Value Value::binXml(const BinXml& built) { return raw(BinXmlType, built.bytes()); }

Value Value::binXmlAt(std::function<void(BinXml&)> build) {
  Value out;
  out.type = BinXmlType;
  // The callback runs later, so whatever it captures by reference must still exist then.
  out.buildAt = std::move(build);
  return out;
}

Value Value::stringArray(const std::vector<std::string>& items) {
  Bytes b;
  // An empty item still adds its zero unit and so keeps its place: "a", "" becomes 61 00 00 00 00
  // 00.
  for (const auto& item : items) putBytes(b, utf16Bytes(utf16(item), true));
  return raw(StringArrayType, std::move(b));
}

Value Value::uint16Array(const std::vector<uint16_t>& items) {
  Bytes b;
  for (uint16_t v : items) putU16(b, v);
  return raw(UInt16ArrayType, std::move(b));
}

Value Value::uint64Array(const std::vector<uint64_t>& items) {
  Bytes b;
  for (uint64_t v : items) putU64(b, v);
  return raw(UInt64ArrayType, std::move(b));
}

Value Value::array(uint8_t elementType, const std::vector<Value>& items) {
  Bytes b;
  // Takes just the items' data: their own type codes, descriptor overrides and buildAt callbacks
  // are ignored. Items for a string array therefore need their terminator already in place.
  for (const Value& item : items) putBytes(b, item.data);
  // UInt32Type 0x08 becomes array type 0x88.
  return raw(static_cast<uint8_t>(elementType | ArrayType), std::move(b));
}

Value Value::raw(uint8_t type, Bytes bytes) {
  Value out;
  out.type = type;
  out.data = std::move(bytes);
  return out;
}

Value& Value::withDescriptorSize(uint16_t size) {
  // Overrides the default size in the descriptor, while `data` keeps its real length. The returned
  // reference is to this same object, so a chain on a temporary must be copied before the
  // statement ends.
  descriptorSize = size;
  return *this;
}

Value& Value::withDescriptorUnknown(uint8_t unknown) {
  descriptorUnknown = unknown;
  return *this;
}

}  // namespace evtxwriter
