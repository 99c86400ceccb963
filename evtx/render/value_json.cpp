#include "evtx/render/value_json.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "evtx/core/utf16.h"

namespace evtx {

using json::JsonOut;

namespace {

// Copies the run of units from *i on that stand as they are in JSON text,
// eight at a time, to *o, moving both past it; stops at the first group of
// eight holding another unit, or fewer than eight left. Most strings of a
// log are plain ASCII throughout.
inline void CopyJSONPlainRun(const uint8_t* p, size_t n, size_t* i, char** o) {
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lt = _mm_set1_epi8('<'),
                gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  while (*i + 8 <= n) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * *i));
    // Units above 0xFF saturate to 0xFF; every byte from 0x80 on compares
    // below 0x20 as a signed byte, as the control bytes do.
    const __m128i bytes = _mm_packus_epi16(units, units);
    __m128i bad = _mm_cmplt_epi8(bytes, low);
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(bytes, quote));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(bytes, backslash));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(bytes, lt));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(bytes, gt));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(bytes, amp));
    if ((_mm_movemask_epi8(bad) & 0xFF) != 0) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(*o), bytes);
    *o += 8;
    *i += 8;
  }
#endif
  CopyPlainASCIIRun(p, n, json::kPlain.plain, i, o);
}

}  // namespace

void PutUTF16Body(JsonOut& out, const uint8_t* p, size_t n) {
  n = TrimTrailingZeroUnits(p, n);
  // Six bytes a unit at most: an escaped control character or U+2028.
  char* o = out.Room(6 * n);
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
  out.Commit(o);
}

void PutOtherValueText(JsonOut& out, const ValueRecord& v) {
  switch (v.vkind) {
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    case ValueKind::ValueInt64: out.Commit(WriteSigned(out.Room(20), static_cast<int64_t>(v.u))); return;
    case ValueKind::ValueHexInt32: out.Commit(WriteHexText(out.Room(kHexTextMaxBytes), static_cast<uint32_t>(v.u), 4)); return;
    case ValueKind::ValueHexInt64: out.Commit(WriteHexText(out.Room(kHexTextMaxBytes), v.u, 8)); return;
    case ValueKind::ValueGUID: out.Commit(WriteGUID(out.Room(kGUIDTextBytes), v.data)); return;
    case ValueKind::ValueSID: out.Commit(WriteSID(out.Room(SIDTextMaxBytes(v)), v)); return;
    case ValueKind::ValueBinary: {
      static const char kHex[] = "0123456789ABCDEF";
      char* o = out.Room(2 * size_t{v.len});
      for (uint32_t i = 0; i < v.len; ++i) {
        *o++ = kHex[v.data[i] >> 4];
        *o++ = kHex[v.data[i] & 15];
      }
      out.Commit(o);
      return;
    }
    default: json::PutStringBody(out, ValueString(v)); return;
  }
}

void PutValueJSON(JsonOut& out, const ValueRecord& v) {
  switch (v.vkind) {
    // Times cost no allocation as map values.
    case ValueKind::ValueFileTime: json::PutTime(out, FileTimeToTime(static_cast<int64_t>(v.u))); return;
    case ValueKind::ValueSysTime: json::PutTime(out, SysTimeToTime(v.sys)); return;
    default: json::PutValue(out, ValueRepr(v)); return;
  }
}

}  // namespace evtx
