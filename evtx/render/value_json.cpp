#include "evtx/render/value_json.h"

#include <cstring>
#include <string>

#include "evtx/core/settings.h"
#include "evtx/core/utf16.h"

namespace evtx {

using json::JsonOut;

namespace {

#if defined(__SSE2__)
using plain_units::PlainEight;
#endif

// Copies the run of units from *i on that stand as they are in JSON text to
// *o, moving both past it: eight at a time, then, when all the rest are
// plain, the last eight at once, overlapping what was copied; else stops
// at the first group holding another unit. (Four to seven units that are
// all plain never come here: WriteUTF16Body writes them.)
// Most strings of a log are plain ASCII throughout.
inline void CopyJSONPlainRun(const uint8_t* p, size_t n, size_t* i, char** o) {
#if defined(__SSE2__)
  __m128i bytes;
  while (*i + 8 <= n) {
    if (!PlainEight(p + 2 * *i, &bytes)) return CopyPlainASCIIRun(p, n, json::kPlain.plain, i, o);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(*o), bytes);
    *o += 8;
    *i += 8;
  }
  if (*i == n) return;
  if (n >= 8) {
    // Units from n - 8 to *i are known plain already.
    if (PlainEight(p + 2 * (n - 8), &bytes)) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(*o - (*i - (n - 8))), bytes);
      *o += n - *i;
      *i = n;
      return;
    }
  }
#endif
  CopyPlainASCIIRun(p, n, json::kPlain.plain, i, o);
}

}  // namespace

void PutUTF16Body(JsonOut& out, const uint8_t* p, size_t n) {
  // Six bytes a unit at most: an escaped control character or U+2028.
  out.Commit(WriteUTF16Body(out.Room(6 * n), p, n));
}

char* WriteUTF16BodyAnyUnits(char* o, const uint8_t* p, size_t n) {
  n = TrimTrailingZeroUnits(p, n);
  const auto& plain = json::kPlain.plain;
  for (size_t i = 0; i < n; ++i) {
    // Runs of plain ASCII go eight units at a time, then four.
    CopyJSONPlainRun(p, n, &i, &o);
    if (i >= n) break;
    uint32_t c = UnitAt(p, i);
    if (c < 0x80) {
      if (plain[c]) {
        *o++ = static_cast<char>(c);
      } else {
        o = json::PutEscapedASCII(o, static_cast<unsigned char>(c));
      }
      continue;
    }
    c = CodePointAt(p, n, &i);
    // U+2028 and U+2029 break JavaScript string literals.
    if (c == 0x2028 || c == 0x2029) {
      std::memcpy(o, c == 0x2028 ? "\\u2028" : "\\u2029", 6);
      o += 6;
      continue;
    }
    o = PutUTF8(o, c);
  }
  return o;
}

void PutOtherValueText(JsonOut& out, const ValueRecord& v) {
  switch (v.vkind) {
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    // 20 bytes fit the longest case, -9223372036854775808: a sign and 19 digits.
    case ValueKind::ValueInt64: out.Commit(WriteSigned(out.Room(20), static_cast<int64_t>(v.u))); return;
    case ValueKind::ValueHexInt32: out.Commit(WriteHexText(out.Room(kHexTextMaxBytes), static_cast<uint32_t>(v.u), 4)); return;
    case ValueKind::ValueHexInt64: out.Commit(WriteHexText(out.Room(kHexTextMaxBytes), v.u, 8)); return;
    case ValueKind::ValueGUID: out.Commit(WriteGUID(out.Room(kGUIDTextBytes), v.data)); return;
    case ValueKind::ValueSID: out.Commit(WriteSID(out.Room(SIDTextMaxBytes(v)), v)); return;
    case ValueKind::ValueBinary: {
      static const char kHex[] = "0123456789ABCDEF";
      // Two digits a byte, high half first: 0x3F gives 3F. Widening len before doubling keeps a
      // large length from wrapping at 32 bits.
      char* o = out.Room(2 * size_t{v.len});
      for (uint32_t i = 0; i < v.len; ++i) {
        *o++ = kHex[v.data[i] >> 4];
        *o++ = kHex[v.data[i] & 15];
      }
      out.Commit(o);
      return;
    }
    // Text of the remaining kinds may need escaping, so it takes the string path.
    default: json::PutStringBody(out, ValueString(v)); return;
  }
}

void PutValueJSON(JsonOut& out, const ValueRecord& v) {
  switch (v.vkind) {
    // Times cost no allocation as map values.
    case ValueKind::ValueFileTime: {
      const auto ticks = static_cast<int64_t>(v.u);
      json::PutTime(out, MonitorProfile() ? FileTimeToTime(ticks) : ExactFileTimeToTime(ticks));
      return;
    }
    case ValueKind::ValueSysTime: json::PutTime(out, SysTimeToTime(v.sys)); return;
    default: json::PutValue(out, ValueRepr(v)); return;
  }
}

}  // namespace evtx
