// Typed values of template instance data: a type code and the bytes that
// follow the value descriptors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/types.h"

namespace evtxwriter {

class BinXml;

// Value type codes as stored in value descriptors and substitutions.
enum ValueType : uint8_t {
  NullType = 0x00,
  StringType = 0x01,
  AnsiStringType = 0x02,
  Int8Type = 0x03,
  UInt8Type = 0x04,
  Int16Type = 0x05,
  UInt16Type = 0x06,
  Int32Type = 0x07,
  UInt32Type = 0x08,
  Int64Type = 0x09,
  UInt64Type = 0x0A,
  Real32Type = 0x0B,
  Real64Type = 0x0C,
  BoolType = 0x0D,
  BinaryType = 0x0E,
  GuidType = 0x0F,
  SizeTType = 0x10,
  FileTimeType = 0x11,
  SysTimeType = 0x12,
  SidType = 0x13,
  HexInt32Type = 0x14,
  HexInt64Type = 0x15,
  EvtHandleType = 0x20,
  BinXmlType = 0x21,
  EvtXmlType = 0x23,
  ArrayType = 0x80,
  StringArrayType = 0x81,
  UInt16ArrayType = 0x86,
  UInt64ArrayType = 0x8A,
};

// One substitution value. `data` is what is written; a value made with
// binXmlAt() is instead built when its position in the chunk is known.
struct Value {
  uint8_t type = NullType;
  Bytes data;
  // Builds embedded Binary XML in place: the builder starts at the value's
  // own chunk position and shares the chunk's name and template caches.
  std::function<void(BinXml&)> buildAt;
  // Descriptor fields; by default the size is that of `data`.
  std::optional<uint16_t> descriptorSize;
  uint8_t descriptorUnknown = 0;

  static Value null();
  static Value string(std::string_view utf8, bool terminator = false);
  static Value string16(std::u16string_view units, bool terminator = false);
  static Value ansi(std::string_view text, bool terminator = false);
  static Value int8(int8_t v);
  static Value uint8(uint8_t v);
  static Value int16(int16_t v);
  static Value uint16(uint16_t v);
  static Value int32(int32_t v);
  static Value uint32(uint32_t v);
  static Value int64(int64_t v);
  static Value uint64(uint64_t v);
  static Value real32(float v);
  static Value real64(double v);
  // A bool is stored as a 32-bit integer; boolRaw writes any number there.
  static Value boolean(bool v);
  static Value boolRaw(int32_t v);
  static Value binary(Bytes bytes);
  static Value guid(const Guid& g);
  // size_t is 4 or 8 bytes wide depending on the writer's platform.
  static Value sizeT(uint64_t v, int width = 8);
  static Value fileTime(uint64_t ticks);
  static Value sysTime(const SysTime& t);
  static Value sid(const Sid& s);
  static Value hexInt32(uint32_t v);
  static Value hexInt64(uint64_t v);
  // Embedded Binary XML from finished bytes. Inline names and definitions
  // inside are only right if the bytes were built at the position where the
  // value will land; binXmlAt() takes care of that.
  static Value binXml(Bytes bytes);
  static Value binXml(const BinXml& built);
  static Value binXmlAt(std::function<void(BinXml&)> build);
  // Strings each followed by a zero unit.
  static Value stringArray(const std::vector<std::string>& items);
  static Value uint16Array(const std::vector<uint16_t>& items);
  static Value uint64Array(const std::vector<uint64_t>& items);
  // An array of any other element type: the items' bytes one after another
  // (each item made by that type's own builder), under elementType | 0x80.
  static Value array(uint8_t elementType, const std::vector<Value>& items);
  // Any type code with any bytes.
  static Value raw(uint8_t type, Bytes bytes);

  // Damage helpers: a descriptor that lies about the size, or carries a
  // non-zero third byte.
  Value& withDescriptorSize(uint16_t size);
  Value& withDescriptorUnknown(uint8_t unknown);
};

}  // namespace evtxwriter
