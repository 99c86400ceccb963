// Typed substitution values and their text and event map forms.
#include "evtx/binxml/values.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "evtx/core/decimal_pairs.h"
#include "evtx/core/settings.h"
#include "evtx/core/small_copy.h"
#include "evtx/core/utf16.h"
#include "log/log.h"

namespace evtx {

namespace {

// Built on the first call and then handed out by reference. A function-local static needs no
// particular order of initialization between source files, and its first construction is
// synchronized when several threads decode at once.
const errors::Error& ErrBadSizeData() {
  static const errors::Error e = errors::Error::New("Bad size data");
  return e;
}

// A run of single bytes: running short is the end-of-data error. The record
// always holds `n` bytes; those that could not be read are zero.
errors::Error ReadByteRun(ParseContext& ctx, encoding::MemReader& r, int64_t n, const uint8_t** out) {
  // When enough bytes remain, nothing is copied: the result points straight into the reader's
  // buffer, so a record filled this way is usable only as long as that buffer lives. Only the
  // short case takes arena memory.
  const int64_t avail = r.Remaining();
  if (avail >= n) {
    *out = r.data() + r.Pos();
    r.SeekRel(n);
    return {};
  }
  auto* copy = ctx.cur->NewArray<uint8_t>(static_cast<size_t>(n));
  if (avail > 0) std::memcpy(copy, r.data() + r.Pos(), static_cast<size_t>(avail));
  // The partial bytes count as consumed, so whatever is read after a short run also meets the end
  // of the data instead of decoding the leftovers as another value.
  r.Seek(r.size());
  *out = copy;
  return errors::EOFError();
}

// Every integer, the bits of a real and a file time share the one 64-bit field u. Signed types are
// sign-extended into it: the int8 byte 0xFF becomes 0xFFFFFFFFFFFFFFFF, which a cast back to
// int64_t turns into -1 again. Unsigned types fill the upper bits with zeros.
template <class T>
errors::Error ReadInt(encoding::MemReader& r, ValueRecord* v) {
  T x{};
  errors::Error err = r.Read(x);
  if constexpr (std::is_signed_v<T>) {
    v->u = static_cast<uint64_t>(static_cast<int64_t>(x));
  } else {
    v->u = static_cast<uint64_t>(x);
  }
  return err;
}

// Reads `count` elements of `width` bytes one after another.
errors::Error ReadElementRun(ParseContext& ctx, encoding::MemReader& r, int64_t count, int width, const uint8_t** out) {
  // The product is formed in 64 bits. As in ReadByteRun, a complete run is a pointer into the
  // reader's buffer and only a short one becomes an arena copy, so callers that need the elements
  // next to other bytes must compare the addresses.
  const int64_t need = count * width;
  const int64_t avail = r.Remaining();
  if (avail >= need) {
    *out = r.data() + r.Pos();
    r.SeekRel(need);
    return {};
  }
  auto* copy = ctx.cur->NewArray<uint8_t>(static_cast<size_t>(need));
  // Only whole elements are decoded: a partly available one stays zero.
  const int64_t whole = avail > 0 ? avail - avail % width : 0;
  if (whole > 0) std::memcpy(copy, r.data() + r.Pos(), static_cast<size_t>(whole));
  r.Seek(r.size());
  *out = copy;
  // The error tells a cut between elements from a cut inside one. For three 4-byte elements, 8
  // remaining bytes give two elements and the end-of-data error; 10 remaining bytes give the same
  // two elements, a zero third one and the unexpected-end error.
  return (avail % width == 0) ? errors::EOFError() : errors::UnexpectedEOFError();
}

// What an array of a fixed-width type holds: its record kind, the kind of
// its elements and their width in bytes (0 for SIDs, whose elements each
// give their own length; 8 for size_t, or 4 when the size says so).
struct ArrayShape {
  // UnkVal as the array kind marks an entry without a shape. Lookups test for it, so no real entry
  // may use it.
  ValueKind array = ValueKind::UnkVal;
  ValueKind element = ValueKind::UnkVal;
  uint8_t width = 0;
};

constexpr ArrayShape kNoArray{};

// By element type code; the string table is read on its own.
constexpr auto kArrayShapes = [] {
  // Indexed by the element type code without the array flag. HexInt64Type is the last index, so a
  // type with a higher code needs a larger table before it can be set here; ArrayShapeOfType
  // answers kNoArray for codes beyond the end.
  std::array<ArrayShape, HexInt64Type + 1> a{};
  // Every entry assigned: GCC 12 leaves the entries after an assigned one
  // zeroed instead of default-initialized in a constant expression.
  for (ArrayShape& s : a) s = kNoArray;
  auto set = [&a](ValueType t, ValueKind array, ValueKind element, uint8_t width) {
    a[t] = ArrayShape{array, element, width};
  };
  set(Int8Type, ValueKind::ValueArrayInt8, ValueKind::ValueInt8, 1);
  set(UInt8Type, ValueKind::ValueArrayUInt8, ValueKind::ValueUInt8, 1);
  set(Int16Type, ValueKind::ValueArrayInt16, ValueKind::ValueInt16, 2);
  set(UInt16Type, ValueKind::ValueArrayUInt16, ValueKind::ValueUInt16, 2);
  set(Int32Type, ValueKind::ValueArrayInt32, ValueKind::ValueInt32, 4);
  set(UInt32Type, ValueKind::ValueArrayUInt32, ValueKind::ValueUInt32, 4);
  set(Int64Type, ValueKind::ValueArrayInt64, ValueKind::ValueInt64, 8);
  set(UInt64Type, ValueKind::ValueArrayUInt64, ValueKind::ValueUInt64, 8);
  set(Real32Type, ValueKind::ValueArrayReal32, ValueKind::ValueReal32, 4);
  set(Real64Type, ValueKind::ValueArrayReal64, ValueKind::ValueReal64, 8);
  set(BoolType, ValueKind::ValueArrayBool, ValueKind::ValueBool, 4);
  set(GuidType, ValueKind::ValueArrayGUID, ValueKind::ValueGUID, 16);
  set(SizeTType, ValueKind::ValueArraySizeT, ValueKind::ValueSizeT, 8);
  set(FileTimeType, ValueKind::ValueArrayFileTime, ValueKind::ValueFileTime, 8);
  set(SysTimeType, ValueKind::ValueArraySysTime, ValueKind::ValueSysTime, 16);
  set(SidType, ValueKind::ValueArraySID, ValueKind::ValueSID, 0);
  set(HexInt32Type, ValueKind::ValueArrayHexInt32, ValueKind::ValueHexInt32, 4);
  set(HexInt64Type, ValueKind::ValueArrayHexInt64, ValueKind::ValueHexInt64, 8);
  return a;
}();

const ArrayShape& ArrayShapeOfType(uint8_t type) {
  // Clears the array flag to get the element's code, then checks the bound, because the code comes
  // from the descriptor and can be any byte value.
  const uint8_t element = type & ~ArrayType;
  return element < kArrayShapes.size() ? kArrayShapes[element] : kNoArray;
}

const ArrayShape& ArrayShapeOfKind(ValueKind k) {
  // The reverse lookup, by a scan of the table, for values that are already decoded and know only
  // their record kind. A string table has no entry here, so it comes back as kNoArray and
  // ArrayElements gives nothing for it.
  for (const ArrayShape& s : kArrayShapes) {
    if (s.array == k && k != ValueKind::UnkVal) return s;
  }
  return kNoArray;
}

// The bytes of one SID at p: the header and its sub-authorities.
uint32_t SIDBytes(const uint8_t* p) { return 8 + 4 * uint32_t{p[1]}; }

// `Size` bytes of elements of one width. Nothing is read for size 0, nor
// for a size that is not a whole number of elements (then an error).
errors::Error ReadFixedArray(ParseContext& ctx, encoding::MemReader& r, uint16_t size, int width, ValueRecord* v) {
  // On both early returns present stays unset, which is how the list forms tell an absent array
  // from a decoded one. Once present is set, len is at least 1, and ArrayElements relies on that
  // when it divides by len.
  if (size == 0) return {};
  if (size % width != 0) return ErrBadSizeData();
  v->present = true;
  errors::Error err = ReadElementRun(ctx, r, size / width, width, &v->data);
  // The length is the one the descriptor claims, even if the data ran short: the missing elements
  // exist as zeros in the copy made by ReadElementRun, so walking len elements stays inside the
  // run.
  v->len = size / static_cast<uint32_t>(width);
  return err;
}

// `Size` bytes of SIDs one after another, each as long as its count of
// sub-authorities makes it. Bytes past the end of the data read as zeros.
// Nothing is read unless the SIDs fill the size exactly.
errors::Error ReadSIDArray(ParseContext& ctx, encoding::MemReader& r, uint16_t size, ValueRecord* v) {
  if (size == 0) return {};
  const int64_t avail = r.Remaining();
  const uint8_t* p = r.data() + r.Pos();
  if (avail < size) {
    auto* copy = ctx.cur->NewArray<uint8_t>(size);
    std::memset(copy, 0, size);
    if (avail > 0) std::memcpy(copy, p, static_cast<size_t>(avail));
    p = copy;
  }
  uint32_t at = 0, count = 0;
  // Each step needs the 8 fixed bytes inside the size before it reads the count at p[1]. A size of
  // 28 holding SIDs with one and two sub-authorities goes 0, 12, 28 and counts 2.
  while (at + 8 <= size) {
    at += SIDBytes(p + at);
    ++count;
  }
  // The sum can miss the size either way: a tail of fewer than 8 bytes is left over, or the last
  // SID claims more than remains. Accepting only an exact fit lets ArrayElements later walk the
  // same bytes by their own counts without leaving the run.
  if (at != size) return ErrBadSizeData();
  v->present = true;
  v->data = p;
  v->len = count;
  if (avail >= size) {
    r.SeekRel(size);
    return {};
  }
  r.Seek(r.size());
  return errors::EOFError();
}

void MakeUnknown(ValueRecord* v, const ValueDescriptor& d, encoding::MemReader& r) {
  v->vkind = ValueKind::UnkVal;
  // The offset is taken before the skip, so the text of an unknown value names where its bytes
  // begin. Skipping the descriptor's size keeps the reader in place for the next value of the
  // instance.
  v->Offset = r.Pos();
  v->Desc = d;
  r.SeekRel(d.Size);
}

// Embedded Binary XML that starts with an element start rather than a
// fragment header: the records up to the end of stream, as the definition
// of an instance without values in a fragment of their own.
ParseResult ParseEmbeddedElements(ParseContext& ctx, encoding::MemReader& r, int64_t start) {
  auto* f = ctx.cur->New<Fragment>();
  f->kind = Kind::Fragment;
  f->Offset = start;
  f->Header.Token = static_cast<int8_t>(FragmentHeaderToken);
  auto* def = ctx.cur->New<TemplateDefinitionData>();
  def->home = ctx.cur;
  errors::Error err;
  if (ctx.depth >= ParseContext::kMaxDepth) {
    err = errors::Error::New("Binary XML nested too deeply");
  } else {
    ++ctx.depth;
    for (;;) {
      ParseResult next = Parse(ctx, r, nullptr, false);
      if (next.err) {
        err = next.err;
        break;
      }
      def->Elements.PushBack(*ctx.cur, next.element);
      if (next.element->kind == Kind::BinXMLEOF) break;
    }
    --ctx.depth;
  }
  auto* ti = ctx.cur->New<TemplateInstance>();
  ti->kind = Kind::TemplateInstance;
  ti->Definition = def;
  f->BinXMLElement = ti;
  return {f, err};
}

ParseResult ParseEmbeddedBinXml(ParseContext& ctx, const ValueDescriptor& d, encoding::MemReader& r) {
  // Embedded Binary XML is plain Binary XML: no dependency identifiers, and
  // it may start with an element start rather than a fragment header.
  const int64_t start = r.Pos();
  const uint8_t* p = r.Peek(1);
  ParseResult res = p != nullptr && (*p == TokenOpenStartElementTag1 || *p == TokenOpenStartElementTag2)
                        ? ParseEmbeddedElements(ctx, r, start)
                        : ParseFromFragment(ctx, r, nullptr, false);
  if (res.err) {
    LogError(res.err);
    DebugDontPanic(res.err);
  }
  // The descriptor says where the value ends, whatever the records consumed.
  r.Seek(start + d.Size);
  return res;
}

}  // namespace

// The labels must stay string literals: the ring of last parsed records stores the views without
// copying the text, and it outlives the records. The return after the switch covers a value
// outside the enumeration.
std::string_view ValueLabel(ValueKind k) {
  switch (k) {
    case ValueKind::ValueNull: return "*evtx.ValueNull";
    case ValueKind::ValueString: return "*evtx.ValueString";
    case ValueKind::AnsiString: return "*evtx.AnsiString";
    case ValueKind::ValueInt8: return "*evtx.ValueInt8";
    case ValueKind::ValueUInt8: return "*evtx.ValueUInt8";
    case ValueKind::ValueInt16: return "*evtx.ValueInt16";
    case ValueKind::ValueUInt16: return "*evtx.ValueUInt16";
    case ValueKind::ValueInt32: return "*evtx.ValueInt32";
    case ValueKind::ValueUInt32: return "*evtx.ValueUInt32";
    case ValueKind::ValueInt64: return "*evtx.ValueInt64";
    case ValueKind::ValueUInt64: return "*evtx.ValueUInt64";
    case ValueKind::ValueReal64: return "*evtx.ValueReal64";
    case ValueKind::ValueBool: return "*evtx.ValueBool";
    case ValueKind::ValueBinary: return "*evtx.ValueBinary";
    case ValueKind::ValueGUID: return "*evtx.ValueGUID";
    case ValueKind::ValueFileTime: return "*evtx.ValueFileTime";
    case ValueKind::ValueSysTime: return "*evtx.ValueSysTime";
    case ValueKind::ValueSID: return "*evtx.ValueSID";
    case ValueKind::ValueHexInt32: return "*evtx.ValueHexInt32";
    case ValueKind::ValueHexInt64: return "*evtx.ValueHexInt64";
    case ValueKind::ValueStringTable: return "*evtx.ValueStringTable";
    case ValueKind::ValueArrayUInt16: return "*evtx.ValueArrayUInt16";
    case ValueKind::ValueArrayUInt64: return "*evtx.ValueArrayUInt64";
    case ValueKind::ValueSizeT: return "*evtx.ValueSizeT";
    case ValueKind::ValueReal32: return "*evtx.ValueReal32";
    case ValueKind::ValueArrayInt8: return "*evtx.ValueArrayInt8";
    case ValueKind::ValueArrayUInt8: return "*evtx.ValueArrayUInt8";
    case ValueKind::ValueArrayInt16: return "*evtx.ValueArrayInt16";
    case ValueKind::ValueArrayInt32: return "*evtx.ValueArrayInt32";
    case ValueKind::ValueArrayUInt32: return "*evtx.ValueArrayUInt32";
    case ValueKind::ValueArrayInt64: return "*evtx.ValueArrayInt64";
    case ValueKind::ValueArrayReal32: return "*evtx.ValueArrayReal32";
    case ValueKind::ValueArrayReal64: return "*evtx.ValueArrayReal64";
    case ValueKind::ValueArrayBool: return "*evtx.ValueArrayBool";
    case ValueKind::ValueArrayGUID: return "*evtx.ValueArrayGUID";
    case ValueKind::ValueArraySizeT: return "*evtx.ValueArraySizeT";
    case ValueKind::ValueArrayFileTime: return "*evtx.ValueArrayFileTime";
    case ValueKind::ValueArraySysTime: return "*evtx.ValueArraySysTime";
    case ValueKind::ValueArraySID: return "*evtx.ValueArraySID";
    case ValueKind::ValueArrayHexInt32: return "*evtx.ValueArrayHexInt32";
    case ValueKind::ValueArrayHexInt64: return "*evtx.ValueArrayHexInt64";
    case ValueKind::UnkVal: return "*evtx.UnkVal";
  }
  return "*evtx.UnkVal";
}

// The general way to decode one value, used when ReadPlainValue declines it. A record is returned
// even with an error, so the value's slot in the instance is filled either way. Integers, reals,
// GUIDs and times take their width from the type code; Size is only stored for them, while
// strings, byte runs, arrays and unknown types are measured by it.
ParseResult ParseValueReader(ParseContext& ctx, const ValueDescriptor& d, encoding::MemReader& r) {
  if (d.ValType == BinXmlType) return ParseEmbeddedBinXml(ctx, d, r);

  auto* v = ctx.cur->New<ValueRecord>();
  v->kind = Kind::Value;
  v->Size = d.Size;
  errors::Error err;
  switch (d.ValType) {
    case NullType:
      v->vkind = ValueKind::ValueNull;
      // A null may still claim bytes in its descriptor; they are skipped so that the next value
      // starts at the right place.
      r.SeekRel(d.Size);
      break;
    case StringType:
      v->vkind = ValueKind::ValueString;
      if (d.Size == 0) break;
      // A size of 1 is less than one UTF-16 unit: it gives an error and leaves the reader where it
      // is, while size 0 is simply an empty string. An odd size such as 7 asks for 3 units.
      if (d.Size / 2 == 0) {
        err = ErrNotInitializedSlice();
        break;
      }
      err = ReadUnits(r, d.Size / 2, &v->data, &v->len);
      break;
    case AnsiStringType:
      v->vkind = ValueKind::AnsiString;
      v->present = true;
      if (d.Size == 0) {
        err = ErrNotInitializedSlice();
        break;
      }
      err = ReadByteRun(ctx, r, d.Size, &v->data);
      v->len = d.Size;
      break;
    case Int8Type: v->vkind = ValueKind::ValueInt8; err = ReadInt<int8_t>(r, v); break;
    case UInt8Type: v->vkind = ValueKind::ValueUInt8; err = ReadInt<uint8_t>(r, v); break;
    case Int16Type: v->vkind = ValueKind::ValueInt16; err = ReadInt<int16_t>(r, v); break;
    case UInt16Type: v->vkind = ValueKind::ValueUInt16; err = ReadInt<uint16_t>(r, v); break;
    case Int32Type: v->vkind = ValueKind::ValueInt32; err = ReadInt<int32_t>(r, v); break;
    case UInt32Type: v->vkind = ValueKind::ValueUInt32; err = ReadInt<uint32_t>(r, v); break;
    case Int64Type: v->vkind = ValueKind::ValueInt64; err = ReadInt<int64_t>(r, v); break;
    case UInt64Type: v->vkind = ValueKind::ValueUInt64; err = ReadInt<uint64_t>(r, v); break;
    // Reals are read as unsigned integers of the same width, so u holds their exact bit pattern
    // until ValueReal turns it back into a number.
    case Real32Type: v->vkind = ValueKind::ValueReal32; err = ReadInt<uint32_t>(r, v); break;
    case Real64Type: v->vkind = ValueKind::ValueReal64; err = ReadInt<uint64_t>(r, v); break;
    case SizeTType:
      // As wide as size_t where the event was written.
      if (d.Size == 4) {
        v->vkind = ValueKind::ValueSizeT;
        err = ReadInt<uint32_t>(r, v);
      } else if (d.Size == 8) {
        v->vkind = ValueKind::ValueSizeT;
        err = ReadInt<uint64_t>(r, v);
      } else {
        MakeUnknown(v, d, r);
      }
      break;
    case BoolType: v->vkind = ValueKind::ValueBool; err = ReadInt<int32_t>(r, v); break;
    case HexInt32Type: v->vkind = ValueKind::ValueHexInt32; err = ReadInt<uint32_t>(r, v); break;
    case HexInt64Type: v->vkind = ValueKind::ValueHexInt64; err = ReadInt<uint64_t>(r, v); break;
    case FileTimeType: v->vkind = ValueKind::ValueFileTime; err = ReadInt<int64_t>(r, v); break;
    case BinaryType:
      v->vkind = ValueKind::ValueBinary;
      if (d.Size == 0) break;
      err = ReadByteRun(ctx, r, d.Size, &v->data);
      v->len = d.Size;
      break;
    case GuidType:
      v->vkind = ValueKind::ValueGUID;
      err = ReadByteRun(ctx, r, 16, &v->data);
      v->len = 16;
      break;
    case SysTimeType:
      v->vkind = ValueKind::ValueSysTime;
      for (int i = 0; i < 8 && !err; ++i) err = r.Read(v->sys[i]);
      break;
    case SidType: {
      v->vkind = ValueKind::ValueSID;
      err = r.Read(v->sidRevision);
      if (!err) err = r.Read(v->sidCount);
      // The record is filled in stages. If the revision or count cannot be read, data stays null,
      // which WriteSID checks for; if the authority is short, data is a zero-filled copy; and
      // while len is 0 the SID has no sub-authorities to write.
      const uint8_t* auth = nullptr;
      if (!err) {
        err = ReadByteRun(ctx, r, 6, &auth);
        // data: the 6 authority bytes followed by the sub-authorities.
        v->data = auth;
      }
      if (err) break;
      if (v->sidCount == 0) {
        err = ErrNotInitializedSlice();
        break;
      }
      // With all bytes present, both runs point into the reader's buffer and subs is exactly auth
      // + 6, so nothing is copied. If the sub-authorities ran short they lie in an arena copy
      // elsewhere, and the two parts must be joined because WriteSID reads them as one block.
      const uint8_t* subs = nullptr;
      err = ReadElementRun(ctx, r, v->sidCount, 4, &subs);
      // Keep authority and sub-authorities together.
      if (subs != auth + 6) {
        auto* joined = ctx.cur->NewArray<uint8_t>(6 + 4 * v->sidCount);
        std::memcpy(joined, auth, 6);
        std::memcpy(joined + 6, subs, 4 * v->sidCount);
        v->data = joined;
      }
      // Authority plus sub-authorities, without the revision and count bytes: five sub-authorities
      // give 26, from which SIDSubAuthorities gets (26 - 6) / 4 = 5. ElementAt must produce the
      // same layout.
      v->len = 6 + 4 * v->sidCount;
      break;
    }
    case ArrayType | StringType:
      v->vkind = ValueKind::ValueStringTable;
      if (d.Size / 2 == 0) break;
      err = ReadUnits(r, d.Size / 2, &v->data, &v->len);
      break;
    default: {
      // A type that is neither handled above nor an array with a known shape is kept as an unknown
      // value and skipped by its size, so the values after it still decode.
      const ArrayShape& shape = IsArray(d.ValType) ? ArrayShapeOfType(d.ValType) : kNoArray;
      if (shape.array == ValueKind::UnkVal) {
        MakeUnknown(v, d, r);
        break;
      }
      v->vkind = shape.array;
      // Width 0 stands for SIDs, which are measured one by one. For size_t the size picks the
      // width: 12 bytes are not a multiple of 8 and become three 4-byte elements, 16 bytes become
      // two 8-byte ones.
      if (shape.width == 0) {
        err = ReadSIDArray(ctx, r, d.Size, v);
      } else if (shape.element == ValueKind::ValueSizeT && d.Size % 8 != 0) {
        // Written where size_t is 4 bytes wide.
        err = ReadFixedArray(ctx, r, d.Size, 4, v);
      } else {
        err = ReadFixedArray(ctx, r, d.Size, shape.width, v);
      }
      break;
    }
  }
  return {v, err};
}

// --- conversions ---

UTCTime FileTimeToTime(int64_t ticks) {
  // The monitor profile keeps the seconds as the double gives them.
  if (!MonitorProfile()) return ExactFileTimeToTime(ticks);
  double secd = static_cast<double>(ticks) / 10000000.0 - 11644473600.0;
  int64_t sec;
  if (secd >= 9.2e18) {
    sec = INT64_MAX;
  } else if (secd <= -9.2e18) {
    sec = INT64_MIN;
  } else {
    sec = static_cast<int64_t>(secd);
  }
  return UTCTime{sec, 0};
}

std::string FileTimeString(int64_t ticks) { return LocalRFC3339Nano(FileTimeToTime(ticks), !MonitorProfile()); }

UTCTime SysTimeToTime(const int16_t f[8]) {
  // Fields out of range roll over into the next larger unit.
  int64_t year = f[0], month = f[1] - 1;
  // Division in C++ cuts towards zero, so negative months are rounded down by hand. Month 13
  // becomes January of the next year; month 0 gives -1 here, which takes one year off and comes
  // out as index 11, December.
  year += month >= 0 ? month / 12 : -((-month + 11) / 12);
  month = ((month % 12) + 12) % 12;
  // Counts from the first of the month, so days past its end run on: 31 April is 30 days after 1
  // April, which is 1 May. Field 2, the day of the week, is not used.
  int64_t days = DaysFromCivil(year, month + 1, 1) + (static_cast<int64_t>(f[3]) - 1);
  int64_t sec = days * 86400 + static_cast<int64_t>(f[4]) * 3600 + static_cast<int64_t>(f[5]) * 60 + f[6];
  int64_t ms = f[7];
  // The same rounding down as for months: 1500 ms add one second and leave 500, -1 ms takes one
  // second off and leaves 999.
  sec += ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  ms = ((ms % 1000) + 1000) % 1000;
  return UTCTime{sec, static_cast<int32_t>(ms * 1000000)};
}

std::string SysTimeString(const int16_t f[8]) {
  // The raw fields without padding or roll-over, such as 2024-1-5T3:4:5.7Z. The map form and array
  // elements in JSON go through SysTimeToTime instead, so the two texts of one value can differ.
  return fmt::format("{}-{}-{}T{}:{}:{}.{}Z", f[0], f[1], f[3], f[4], f[5], f[6], f[7]);
}

namespace {

// Two hexadecimal digits for every byte value.
struct HexPairs {
  char pair[256][2];
  // The parameter is 17 long for sixteen digits and the literal's closing zero. The high half of
  // the byte comes first, so 0x3A gives "3a" or "3A", depending on the table.
  constexpr explicit HexPairs(const char (&digits)[17]) : pair() {
    for (int b = 0; b < 256; ++b) {
      pair[b][0] = digits[b >> 4];
      pair[b][1] = digits[b & 15];
    }
  }
};
constexpr HexPairs kHexPairs("0123456789abcdef");
constexpr HexPairs kUpperHexPairs("0123456789ABCDEF");

}  // namespace

// Most values of an event have at most six digits.
char* WriteUnsignedDigits(char* o, uint64_t v) {
  // Both digits are written even below 10, so 7 comes out as 07; a caller that wants a single
  // digit has to deal with it first. Every branch returns the position after the last digit and
  // writes no terminator.
  if (v < 100) {
    std::memcpy(o, kDecimalPairs.pair[v], 2);
    return o + 2;
  }
  if (v < 1000) {
    *o = static_cast<char>('0' + v / 100);
    std::memcpy(o + 1, kDecimalPairs.pair[v % 100], 2);
    return o + 3;
  }
  if (v < 10000) {
    std::memcpy(o, kDecimalPairs.pair[v / 100], 2);
    std::memcpy(o + 2, kDecimalPairs.pair[v % 100], 2);
    return o + 4;
  }
  if (v < 1000000) {
    // Five or six digits: record numbers, qualifiers.
    char* end = o + (v < 100000 ? 5 : 6);
    // Filled from the right in pairs. For 12345, 45 goes to offset 3 and 23 to offset 1, and the
    // single 1 to the front; for 123456 the front is the pair 12.
    std::memcpy(end - 2, kDecimalPairs.pair[v % 100], 2);
    std::memcpy(end - 4, kDecimalPairs.pair[v / 100 % 100], 2);
    if (v < 100000) {
      *o = static_cast<char>('0' + v / 10000);
    } else {
      std::memcpy(o, kDecimalPairs.pair[v / 10000], 2);
    }
    return end;
  }
  // The largest 64-bit value has 20 digits, so the range given is always enough and the conversion
  // cannot fail, provided the caller's buffer is that large.
  return std::to_chars(o, o + 20, v).ptr;
}

namespace {

// The eight hexadecimal digits of x as a number whose low byte is the first
// digit: put together in a register and stored at once.
inline uint64_t HexDigitBits(uint32_t x) {
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    uint16_t pair;
    std::memcpy(&pair, kHexPairs.pair[(x >> (24 - 8 * i)) & 0xFF], 2);
    bits |= uint64_t{pair} << (16 * i);
  }
  return bits;
}

}  // namespace

namespace {

// WriteHexText without the text kept.
char* WriteHexDigits(char* o, uint64_t v, int width);

// The hexadecimal text written last on this thread: an event's keywords
// are mostly those of the event before.
struct LastHex {
  uint64_t v = 0;
  int width = -1;  // none kept
  int digits = 0;
  char text[16] = {};
};
thread_local LastHex lastHex;

}  // namespace

char* WriteHexText(char* o, uint64_t v, int width) {
  LastHex& last = lastHex;
  if (v == last.v && width == last.width) {
    *o++ = '0';
    *o++ = 'x';
    std::memcpy(o, last.text, 16);  // o has room for kHexTextMaxBytes
    return o + last.digits;
  }
  char* const start = o + 2;
  char* const end = WriteHexDigits(o, v, width);
  last.v = v;
  last.width = width;
  last.digits = static_cast<int>(end - start);
  std::memcpy(last.text, start, 16);
  return end;
}

namespace {

char* WriteHexDigits(char* o, uint64_t v, int width) {
  int digits = v == 0 ? 1 : (67 - __builtin_clzll(v)) / 4;
  if (digits < width) digits = width;
  *o++ = '0';
  *o++ = 'x';
  // The digits wanted are the last of the eight (or sixteen) the value has
  // with leading zeros: the first ones are shifted out, and the zero bytes
  // shifted in land where o has room (kHexTextMaxBytes) or are written over.
  if (digits <= 8) {
    const uint64_t low = HexDigitBits(static_cast<uint32_t>(v)) >> (8 * (8 - digits));
    std::memcpy(o, &low, 8);
  } else {
    const uint64_t high = HexDigitBits(static_cast<uint32_t>(v >> 32)) >> (8 * (16 - digits));
    const uint64_t low = HexDigitBits(static_cast<uint32_t>(v));
    std::memcpy(o, &high, 8);
    std::memcpy(o + digits - 8, &low, 8);
  }
  return o + digits;
}

}  // namespace

static uint32_t SIDSubAuthorities(const ValueRecord& v) { return v.len >= 6 ? (v.len - 6) / 4 : 0; }

namespace {

// The SID written last on this thread, with its bytes: a log's events
// mostly name one account after another, the same one.
struct LastSID {
  static constexpr uint32_t kMaxBytes = 6 + 4 * 5;  // up to five sub-authorities
  uint8_t revision = 0, count = 0;
  uint32_t bytes = 0;  // 0: none kept
  uint8_t data[kMaxBytes] = {};
  uint32_t textBytes = 0;
  char text[24 + 11 * 5] = {};
};
thread_local LastSID lastSID;

char* WriteSIDText(char* o, const ValueRecord& v) {
  uint64_t auth = 0;
  for (int i = 0; i < 6 && v.data != nullptr; ++i) auth = (auth << 8) | v.data[i];
  const uint32_t n = SIDSubAuthorities(v);
  *o++ = 'S';
  *o++ = '-';
  o = WriteUnsigned(o, v.sidRevision);
  *o++ = '-';
  o = WriteUnsigned(o, auth);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t sub;
    std::memcpy(&sub, v.data + 6 + 4 * i, 4);
    *o++ = '-';
    o = WriteUnsigned(o, sub);
  }
  return o;
}

// Whether the n bytes (at least 8, at most LastSID::kMaxBytes) of two SIDs
// are the same, a few words compared, the last ones overlapping those
// before.
inline bool SameSIDBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  static_assert(LastSID::kMaxBytes <= 32);
  auto word = [](const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  if (n < 8) return std::memcmp(a, b, n) == 0;
  bool same = word(a) == word(b) && word(a + n - 8) == word(b + n - 8);
  if (n > 16) same = same && word(a + 8) == word(b + 8) && word(a + n - 16) == word(b + n - 16);
  return same;
}

// The same for GUIDs: an event's provider is mostly the one before's.
struct LastGUID {
  bool kept = false;
  uint8_t bytes[16] = {};
  char text[kGUIDTextBytes] = {};
};
thread_local LastGUID lastGUID;

}  // namespace

char* WriteSID(char* o, const ValueRecord& v) {
  LastSID& last = lastSID;
  if (last.bytes != 0 && v.data != nullptr && v.len == last.bytes && v.sidRevision == last.revision && v.sidCount == last.count &&
      SameSIDBytes(v.data, last.data, v.len)) {
    CopySmall(o, last.text, std::min<size_t>(last.textBytes, sizeof(last.text)));
    return o + last.textBytes;
  }
  char* end = WriteSIDText(o, v);
  if (v.data != nullptr && v.len >= 6 && v.len <= LastSID::kMaxBytes && SIDSubAuthorities(v) * 4 + 6 == v.len) {
    last.revision = v.sidRevision;
    last.count = v.sidCount;
    last.bytes = v.len;
    std::memcpy(last.data, v.data, v.len);
    last.textBytes = static_cast<uint32_t>(end - o);
    std::memcpy(last.text, o, last.textBytes);
  } else {
    last.bytes = 0;
  }
  return end;
}

char* WriteGUID(char* o, const uint8_t b[16]) {
  LastGUID& last = lastGUID;
  if (last.kept && std::memcmp(b, last.bytes, 16) == 0) {
    std::memcpy(o, last.text, kGUIDTextBytes);
    return o + kGUIDTextBytes;
  }
  // The first three groups are little-endian numbers. Byte i of the text's
  // order comes from b[kOrder[i]] and is written at kAt[i].
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr int kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 16; ++i) std::memcpy(o + kAt[i], kUpperHexPairs.pair[b[kOrder[i]]], 2);
  o[8] = o[13] = o[18] = o[23] = '-';
  std::memcpy(last.bytes, b, 16);
  std::memcpy(last.text, o, kGUIDTextBytes);
  last.kept = true;
  return o + kGUIDTextBytes;
}

std::string GUIDString(const uint8_t b[16]) {
  std::string s(kGUIDTextBytes, '-');
  WriteGUID(s.data(), b);
  return s;
}

namespace {

// Decimal and hexadecimal texts of the integer values, without a formatter:
// every event holds a dozen of them.
std::string DecimalText(uint64_t v, bool negative) {
  char buf[24];
  char* end = buf + sizeof(buf);
  char* p = end;
  // Digits are produced from the lowest up, so the text grows backwards from the end of the
  // buffer. The loop runs at least once, which makes zero come out as "0"; 24 bytes hold the 20
  // digits of the largest value and a sign.
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  return std::string(p, static_cast<size_t>(end - p));
}

std::string SignedText(int64_t v) {
  // The magnitude is formed in unsigned arithmetic, because negating the smallest int64_t directly
  // would overflow; here it becomes 9223372036854775808 as it should.
  return v < 0 ? DecimalText(0 - static_cast<uint64_t>(v), true) : DecimalText(static_cast<uint64_t>(v), false);
}

std::string HexText(uint64_t v, int width) {
  char buf[kHexTextMaxBytes];
  return std::string(buf, WriteHexText(buf, v, width));
}

std::string SIDString(const ValueRecord& v) {
  // Allocates the upper bound, writes in place and cuts to the length really used, so the estimate
  // in SIDTextMaxBytes must never be too small.
  std::string s(SIDTextMaxBytes(v), '\0');
  s.resize(static_cast<size_t>(WriteSID(s.data(), v) - s.data()));
  return s;
}

std::string RealString(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:f}", d);
}

std::string BinaryString(const ValueRecord& v) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s(v.len * 2, '0');
  for (uint32_t i = 0; i < v.len; ++i) {
    s[2 * i] = kHex[v.data[i] >> 4];
    s[2 * i + 1] = kHex[v.data[i] & 15];
  }
  return s;
}

// The strings of a string table: zero units end a string; empty strings and
// units after the last terminator are dropped.
TextList StringTableList(const ValueRecord& v) {
  TextList out;
  uint32_t start = 0;
  for (uint32_t i = 0; i < v.len; ++i) {
    if (v.data[2 * i] == 0 && v.data[2 * i + 1] == 0) {
      // With the units a, 0, b, c, 0, 0, d the list is "a" and "bc": the second zero in a row
      // finds i equal to start and adds nothing, and d has no terminator. If no string is found,
      // present stays unset.
      if (i > start) {
        out.present = true;
        out.items.emplace_back();
        AppendUTF16(out.items.back(), v.data + 2 * start, i - start);
      }
      start = i + 1;
    }
  }
  return out;
}

template <class T>
OptList<T> NumberList(const ValueRecord& v) {
  OptList<T> out;
  out.present = v.present;
  if (!v.present) return out;
  out.items.resize(v.len);
  // Copies the stored bytes as they are, so T must have the width the array was decoded with: len
  // counts elements, not bytes.
  std::memcpy(out.items.data(), v.data, v.len * sizeof(T));
  return out;
}

// The scalar record of the array element at p.
ValueRecord ElementAt(ValueKind kind, const uint8_t* p, uint32_t width) {
  // Mirrors what ParseValueReader makes of a value standing alone, so ValueString and ValueReal
  // work on elements unchanged. Pointers in the result refer to the array's own bytes; nothing is
  // copied for GUIDs and SIDs.
  ValueRecord e;
  e.kind = Kind::Value;
  e.vkind = kind;
  e.Size = static_cast<uint16_t>(width);
  switch (kind) {
    case ValueKind::ValueGUID:
      e.data = p;
      e.len = 16;
      break;
    case ValueKind::ValueSysTime: std::memcpy(e.sys, p, 16); break;
    case ValueKind::ValueSID:
      e.sidRevision = p[0];
      e.sidCount = p[1];
      e.data = p + 2;
      // For a SID the width is its full length of 8 + 4n bytes. Without revision and count 6 + 4n
      // remain, the length SIDSubAuthorities expects.
      e.len = width - 2;
      break;
    case ValueKind::ValueInt8: e.u = static_cast<uint64_t>(int64_t{static_cast<int8_t>(p[0])}); break;
    case ValueKind::ValueInt16: {
      int16_t x;
      std::memcpy(&x, p, 2);
      e.u = static_cast<uint64_t>(int64_t{x});
      break;
    }
    case ValueKind::ValueInt32:
    case ValueKind::ValueBool: {
      int32_t x;
      std::memcpy(&x, p, 4);
      e.u = static_cast<uint64_t>(int64_t{x});
      break;
    }
    default:
      // Unsigned numbers, 64-bit signed ones and reals: the stored bits.
      std::memcpy(&e.u, p, width);
      break;
  }
  return e;
}

// Each element's text as it is written in JSON when the value stands
// alone: times in UTC, as their map form.
TextList ElementTexts(const ValueRecord& v) {
  TextList out;
  out.present = v.present;
  for (const ValueRecord& e : ArrayElements(v)) {
    std::string& text = out.items.emplace_back();
    // Times do not go through ValueString here, since that gives the local or unpadded text used
    // for values inside a string.
    if (e.vkind == ValueKind::ValueFileTime) {
      AppendRFC3339Nano(text, FileTimeToTime(static_cast<int64_t>(e.u)));
    } else if (e.vkind == ValueKind::ValueSysTime) {
      AppendRFC3339Nano(text, SysTimeToTime(e.sys));
    } else {
      text = ValueString(e);
    }
  }
  return out;
}

template <class T>
std::string ListText(const OptList<T>& l) {
  std::string s = "[";
  for (size_t i = 0; i < l.items.size(); ++i) {
    if (i) s += ' ';
    s += fmt::format("{}", l.items[i]);
  }
  s += ']';
  return s;
}

}  // namespace

std::string ValueString(const ValueRecord& v) {
  switch (v.vkind) {
    case ValueKind::ValueNull: return "";
    case ValueKind::ValueString: {
      std::string s;
      if (v.len) AppendUTF16(s, v.data, v.len);
      return s;
    }
    case ValueKind::AnsiString: return std::string(reinterpret_cast<const char*>(v.data), v.len);
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    case ValueKind::ValueInt64: return SignedText(static_cast<int64_t>(v.u));
    case ValueKind::ValueUInt8:
    case ValueKind::ValueUInt16:
    case ValueKind::ValueUInt32:
    case ValueKind::ValueUInt64: return DecimalText(v.u, false);
    case ValueKind::ValueReal32:
    case ValueKind::ValueReal64: return RealString(ValueReal(v));
    case ValueKind::ValueBool: return ValueFlag(v) ? "true" : "false";
    case ValueKind::ValueSizeT: return HexText(v.u, 1);
    case ValueKind::ValueBinary: return BinaryString(v);
    case ValueKind::ValueGUID: return GUIDString(v.data);
    case ValueKind::ValueFileTime: return FileTimeString(static_cast<int64_t>(v.u));
    case ValueKind::ValueSysTime: return SysTimeString(v.sys);
    case ValueKind::ValueSID: return SIDString(v);
    // The widths are minimum digit counts: 0x1f is written 0x001f as a 32-bit value, 0x0000001f as
    // a 64-bit one and 0x1f as a size_t.
    case ValueKind::ValueHexInt32: return HexText(static_cast<uint32_t>(v.u), 4);
    case ValueKind::ValueHexInt64: return HexText(v.u, 8);
    case ValueKind::ValueStringTable: {
      TextList l = StringTableList(v);
      std::string s = "[";
      for (size_t i = 0; i < l.items.size(); ++i) {
        if (i) s += ", ";
        s += '"';
        s += l.items[i];
        s += '"';
      }
      s += ']';
      return s;
    }
    case ValueKind::ValueArrayUInt16: return ListText(NumberList<uint16_t>(v));
    case ValueKind::ValueArrayUInt64: return ListText(NumberList<uint64_t>(v));
    case ValueKind::ValueArrayInt8:
    case ValueKind::ValueArrayUInt8:
    case ValueKind::ValueArrayInt16:
    case ValueKind::ValueArrayInt32:
    case ValueKind::ValueArrayUInt32:
    case ValueKind::ValueArrayInt64:
    case ValueKind::ValueArrayReal32:
    case ValueKind::ValueArrayReal64:
    case ValueKind::ValueArrayBool:
    case ValueKind::ValueArrayGUID:
    case ValueKind::ValueArraySizeT:
    case ValueKind::ValueArrayFileTime:
    case ValueKind::ValueArraySysTime:
    case ValueKind::ValueArraySID:
    case ValueKind::ValueArrayHexInt32:
    case ValueKind::ValueArrayHexInt64: {
      // "%v" of the elements' texts: blanks between, in square brackets.
      std::string s = "[";
      for (const ValueRecord& e : ArrayElements(v)) {
        // More than the opening bracket means an element has already been written. This works
        // because the element kinds that arrays hold do not give empty texts.
        if (s.size() > 1) s += ' ';
        s += ValueString(e);
      }
      s += ']';
      return s;
    }
    case ValueKind::UnkVal: return fmt::format("Unknown value: {} @ 0x{:08x}", DescriptorText(v.Desc), v.Offset);
  }
  return "";
}

// Looks at the low 32 bits, the stored width of a boolean; any value but zero counts as true.
bool ValueFlag(const ValueRecord& v) { return static_cast<uint32_t>(v.u) != 0; }

double ValueReal(const ValueRecord& v) {
  // The float's bits are in the low half of u. They must be reinterpreted as a float first and
  // then widened, which loses nothing; reading u as a double would give a different number.
  if (v.vkind == ValueKind::ValueReal32) return std::bit_cast<float>(static_cast<uint32_t>(v.u));
  return std::bit_cast<double>(v.u);
}

std::vector<ValueRecord> ArrayElements(const ValueRecord& v) {
  std::vector<ValueRecord> out;
  const ArrayShape& shape = ArrayShapeOfKind(v.vkind);
  // An array that was empty or of a bad size has present unset and yields no elements. The check
  // also keeps the division by len below from meeting a zero.
  if (!v.present || shape.array == ValueKind::UnkVal) return out;
  out.reserve(v.len);
  const uint8_t* p = v.data;
  // size_t elements are as wide as the size made them (see ParseValueReader).
  const uint32_t width = shape.element == ValueKind::ValueSizeT ? v.Size / v.len : shape.width;
  for (uint32_t i = 0; i < v.len; ++i) {
    // SIDs have no common width, so each one's length is read from its own header. ReadSIDArray
    // has checked that these lengths add up to the array's size.
    const uint32_t bytes = width != 0 ? width : SIDBytes(p);
    out.push_back(ElementAt(shape.element, p, bytes));
    p += bytes;
  }
  return out;
}

// The typed form for event maps. The kinds that become something other than null or a string here
// are those that kValueKindCategories lists as Other, so a change in one must be made in the
// other. Remaining scalars, numbers and booleans included, are stored as their text.
SableElement ValueRepr(const ValueRecord& v) {
  switch (v.vkind) {
    case ValueKind::ValueNull: return SableElement(Null{});
    case ValueKind::ValueString: {
      std::string s;
      if (v.len) AppendUTF16(s, v.data, v.len);
      return SableElement(std::move(s));
    }
    case ValueKind::AnsiString: return SableElement(Bytes{std::string(reinterpret_cast<const char*>(v.data), v.len)});
    case ValueKind::ValueFileTime: return SableElement(FileTimeToTime(static_cast<int64_t>(v.u)));
    case ValueKind::ValueSysTime: return SableElement(SysTimeToTime(v.sys));
    case ValueKind::ValueStringTable: return SableElement(StringTableList(v));
    case ValueKind::ValueArrayUInt16: return SableElement(NumberList<uint16_t>(v));
    case ValueKind::ValueArrayUInt64: return SableElement(NumberList<uint64_t>(v));
    default:
      if (IsElementArray(v.vkind)) return SableElement(ElementTexts(v));
      return SableElement(ValueString(v));
  }
}

}  // namespace evtx
