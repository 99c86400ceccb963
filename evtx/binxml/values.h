// Typed substitution values: the record read for a value descriptor, and its
// text (`String`) and event map (`Repr`) forms.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "evtx/binxml/binxml.h"
#include "evtx/core/utctime.h"
#include "evtx/map/sable.h"

namespace evtx {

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
  EvtHandle = 0x20,
  BinXmlType = 0x21,
  EvtXml = 0x23,
  ArrayType = 0x80,
};

inline bool IsArray(uint8_t t) { return (t & ArrayType) != 0; }

// The record kinds of typed values; names as in type labels.
enum class ValueKind : uint8_t {
  ValueNull,
  ValueString,
  AnsiString,
  ValueInt8,
  ValueUInt8,
  ValueInt16,
  ValueUInt16,
  ValueInt32,
  ValueUInt32,
  ValueInt64,
  ValueUInt64,
  ValueReal64,
  ValueBool,
  ValueBinary,
  ValueGUID,
  ValueFileTime,
  ValueSysTime,
  ValueSID,
  ValueHexInt32,
  ValueHexInt64,
  ValueStringTable,
  ValueArrayUInt16,
  ValueArrayUInt64,
  ValueSizeT,
  ValueReal32,
  // Arrays of the other fixed-width types: consecutive elements, each
  // written as its scalar kind writes it.
  ValueArrayInt8,
  ValueArrayUInt8,
  ValueArrayInt16,
  ValueArrayInt32,
  ValueArrayUInt32,
  ValueArrayInt64,
  ValueArrayReal32,
  ValueArrayReal64,
  ValueArrayBool,
  ValueArrayGUID,
  ValueArraySizeT,
  ValueArrayFileTime,
  ValueArraySysTime,
  ValueArraySID,
  ValueArrayHexInt32,
  ValueArrayHexInt64,
  UnkVal,
};

// True for the array kinds whose elements are read by ArrayElements (all
// arrays but the string table).
constexpr bool IsElementArray(ValueKind k) {
  return k == ValueKind::ValueArrayUInt16 || k == ValueKind::ValueArrayUInt64 ||
         (k >= ValueKind::ValueArrayInt8 && k <= ValueKind::ValueArrayHexInt64);
}

// One typed value. Variable-size data stays in the chunk: `data` points at
// the bytes read and `len` counts them (the elements, for arrays). Numbers,
// flags and file times are in `u` (a real's bits, as stored).
struct ValueRecord : Element {
  ValueKind vkind = ValueKind::UnkVal;
  uint16_t Size = 0;
  bool present = false;     // lists: something was put in them
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  uint64_t u = 0;           // integers, bool, file time, the double's bits
  int64_t Offset = 0;       // UnkVal: where its data starts
  ValueDescriptor Desc;     // UnkVal: the whole descriptor
  int16_t sys[8] = {};      // SysTime fields
  uint8_t sidRevision = 0, sidCount = 0;
};

std::string_view ValueLabel(ValueKind k);

// Reads one value as its descriptor says. The record is returned even when
// an error is (then partly filled). For embedded Binary XML the element is
// the token parser's.
ParseResult ParseValueReader(ParseContext& ctx, const ValueDescriptor& d, encoding::MemReader& r);

// The same for the values most events are made of (nulls, numbers,
// times, GUIDs, SIDs and strings) when all their bytes are there, without
// the general path's error handling: the record is made in `slot` (storage
// for one), or false (nothing read) when the general path must read the
// value.
inline bool ReadPlainValue(ValueRecord* slot, const ValueDescriptor& d, encoding::MemReader& r);

// Text form.
std::string ValueString(const ValueRecord& v);
// Event map form; ValueNull gives Null.
SableElement ValueRepr(const ValueRecord& v);

// Typed reads. A flag is set when its stored 32-bit number is not 0.
bool ValueFlag(const ValueRecord& v);
// A Real32 or Real64 as a double.
double ValueReal(const ValueRecord& v);
// The elements of an array (IsElementArray), each the record of its scalar
// kind; none when the list is absent.
std::vector<ValueRecord> ArrayElements(const ValueRecord& v);

// Conversions shared by the value records.
UTCTime FileTimeToTime(int64_t ticks);  // at whole seconds in the monitor profile
// The same outside the monitor profile, inline: every event has a file time.
inline UTCTime ExactFileTimeToTime(int64_t ticks) {
  // The seconds floored and their remainder, in whole numbers, without a
  // division of doubles (the epoch is a whole number of seconds).
  constexpr int64_t kTicksPerSecond = 10000000;
  int64_t sec = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --sec;
  }
  return UTCTime{sec - 11644473600LL, static_cast<int32_t>(rest * 100)};
}
std::string FileTimeString(int64_t ticks);
UTCTime SysTimeToTime(const int16_t f[8]);
std::string SysTimeString(const int16_t f[8]);
std::string GUIDString(const uint8_t b[16]);
// The same written at o (kGUIDTextBytes); returns the end.
inline constexpr size_t kGUIDTextBytes = 36;
char* WriteGUID(char* o, const uint8_t b[16]);
// The decimal digits of v written at o (room for 20); returns the end.
// Single digits (levels, opcodes, versions) are the most common: they take
// no call.
char* WriteUnsignedDigits(char* o, uint64_t v);  // v of two digits or more
inline char* WriteUnsigned(char* o, uint64_t v) {
  if (v < 10) {
    *o = static_cast<char>('0' + v);
    return o + 1;
  }
  return WriteUnsignedDigits(o, v);
}
// The decimal text of v, with its sign, written at o (room for 20);
// returns the end.
inline char* WriteSigned(char* o, int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  if (v >= 0) return WriteUnsigned(o, u);
  *o = '-';
  return WriteUnsigned(o + 1, 0 - u);
}
// "0x" and at least `width` (at most 16) lower-case hexadecimal digits,
// written at o (at most kHexTextMaxBytes); returns the end.
inline constexpr size_t kHexTextMaxBytes = 18;
char* WriteHexText(char* o, uint64_t v, int width);
// "S-" revision, authority and sub-authorities, written at o (at most
// SIDTextMaxBytes(v)); returns the end.
inline size_t SIDTextMaxBytes(const ValueRecord& v) {
  // "S-", a revision of 3 digits, "-", an authority of 15, then "-" and 10
  // digits for each sub-authority.
  return 24 + 11 * size_t{v.len >= 6 ? (v.len - 6) / 4 : 0};
}
char* WriteSID(char* o, const ValueRecord& v);

// --- inline definitions ---

namespace plain_value {

inline ValueRecord* New(ValueRecord* slot, const ValueDescriptor& d, ValueKind k) {
  auto* v = new (slot) ValueRecord();
  v->kind = Kind::Value;
  v->vkind = k;
  v->Size = d.Size;
  return v;
}


template <class T>
bool Int(ValueRecord* slot, const ValueDescriptor& d, const uint8_t* data, int64_t avail, int64_t& pos, ValueKind k) {
  if (avail < static_cast<int64_t>(sizeof(T))) return false;
  T x;
  std::memcpy(&x, data + pos, sizeof(T));  // the host is little-endian
  pos += sizeof(T);
  ValueRecord* v = New(slot, d, k);
  if constexpr (std::is_signed_v<T>) {
    v->u = static_cast<uint64_t>(static_cast<int64_t>(x));
  } else {
    v->u = static_cast<uint64_t>(x);
  }
  return true;
}

}  // namespace plain_value

// ReadPlainValue on a stream of `size` bytes at `data`, read from `pos`,
// which is moved past the value: the value loop keeps the three in
// registers. Inlined into the loop, where it saves a call for every value.
__attribute__((always_inline)) inline bool ReadPlainValueAt(ValueRecord* slot, const ValueDescriptor& d,
                                                            const uint8_t* data, int64_t size, int64_t& pos) {
  using plain_value::Int;
  // The bytes left; below 0 past the end, where only a null of no bytes
  // would still read, and takes the general way instead.
  const int64_t avail = size - pos;
  if (avail < 0) return false;
  switch (d.ValType) {
    case NullType:
      if (avail < d.Size) return false;
      pos += d.Size;
      plain_value::New(slot, d, ValueKind::ValueNull);
      return true;
    case StringType: {
      if (d.Size < 2) return false;
      const uint32_t count = d.Size / 2u;
      if (avail < 2 * int64_t{count}) return false;
      ValueRecord* v = plain_value::New(slot, d, ValueKind::ValueString);
      v->data = data + pos;
      v->len = count;
      pos += 2 * int64_t{count};
      return true;
    }
    case UInt8Type: return Int<uint8_t>(slot, d, data, avail, pos, ValueKind::ValueUInt8);
    case Int8Type: return Int<int8_t>(slot, d, data, avail, pos, ValueKind::ValueInt8);
    case Int16Type: return Int<int16_t>(slot, d, data, avail, pos, ValueKind::ValueInt16);
    case UInt16Type: return Int<uint16_t>(slot, d, data, avail, pos, ValueKind::ValueUInt16);
    case Int32Type: return Int<int32_t>(slot, d, data, avail, pos, ValueKind::ValueInt32);
    case UInt32Type: return Int<uint32_t>(slot, d, data, avail, pos, ValueKind::ValueUInt32);
    case Int64Type: return Int<int64_t>(slot, d, data, avail, pos, ValueKind::ValueInt64);
    case UInt64Type: return Int<uint64_t>(slot, d, data, avail, pos, ValueKind::ValueUInt64);
    case HexInt32Type: return Int<uint32_t>(slot, d, data, avail, pos, ValueKind::ValueHexInt32);
    case HexInt64Type: return Int<uint64_t>(slot, d, data, avail, pos, ValueKind::ValueHexInt64);
    case FileTimeType: return Int<int64_t>(slot, d, data, avail, pos, ValueKind::ValueFileTime);
    case GuidType: {
      if (avail < 16) return false;
      ValueRecord* v = plain_value::New(slot, d, ValueKind::ValueGUID);
      v->data = data + pos;
      v->len = 16;
      pos += 16;
      return true;
    }
    case SidType: {
      // Revision, count, six authority bytes, then the sub-authorities
      // right after them.
      if (avail < 8) return false;
      const uint8_t* p = data + pos;
      if (p[1] == 0 || avail < 8 + 4 * int64_t{p[1]}) return false;
      ValueRecord* v = plain_value::New(slot, d, ValueKind::ValueSID);
      v->sidRevision = p[0];
      v->sidCount = p[1];
      v->data = p + 2;
      v->len = 6 + 4 * uint32_t{p[1]};
      pos += 8 + 4 * int64_t{p[1]};
      return true;
    }
    default: return false;
  }
}

inline bool ReadPlainValue(ValueRecord* slot, const ValueDescriptor& d, encoding::MemReader& r) {
  int64_t pos = r.Pos();
  if (!ReadPlainValueAt(slot, d, r.data(), r.size(), pos)) return false;
  r.Seek(pos);
  return true;
}

}  // namespace evtx
