#include "evtx/render/value_xml.h"

#include <cstring>
#include <string>
#include <variant>

#include "evtx/core/utctime.h"
#include "evtx/core/utf16.h"
#include "evtx/map/sable.h"

namespace evtx {

using json::JsonOut;

namespace {

// Bytes written as they are wherever they stand.
struct PlainXMLBytes {
  bool plain[256];
  constexpr PlainXMLBytes() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<unsigned char>('&')] = false;
    plain[static_cast<unsigned char>('<')] = false;
    plain[static_cast<unsigned char>('>')] = false;
    plain[static_cast<unsigned char>('"')] = false;
  }
};
constexpr PlainXMLBytes kPlainXML;

// An escape takes at most this many bytes.
constexpr size_t kMaxEscapeBytes = 6;

// An ASCII byte that is not plain: an entity, a character reference, or
// the byte itself where it may stand as it is. The control characters
// that an XML document cannot hold, not even as references, become
// U+FFFD, and U+0000 (the terminator of many stored texts) is left out.
char* PutEscapedXMLASCII(char* o, unsigned char c, XMLPlace place) {
  auto put = [&o](std::string_view s) {
    std::memcpy(o, s.data(), s.size());
    o += s.size();
  };
  switch (c) {
    case '&': put("&amp;"); return o;
    case '<': put("&lt;"); return o;
    case '>': put("&gt;"); return o;
    case '"': put("&quot;"); return o;
    case '\t':
      if (place == XMLPlace::Attribute) {
        put("&#9;");
      } else {
        *o++ = '\t';
      }
      return o;
    case '\n':
    case '\r':
      if (place == XMLPlace::Content) {
        *o++ = static_cast<char>(c);
      } else {
        put(c == '\n' ? "&#10;" : "&#13;");
      }
      return o;
    case 0: return o;
    default: return PutUTF8(o, 0xFFFD);
  }
}

// A code point from U+0080 up; the two that no XML document may hold
// become U+FFFD.
inline char* PutXMLCodePoint(char* o, uint32_t c) { return PutUTF8(o, c == 0xFFFE || c == 0xFFFF ? 0xFFFD : c); }

bool IsList(const SableElement& e) {
  switch (e.kind()) {
    case SableKind::TextList:
    case SableKind::U16List:
    case SableKind::U64List: return true;
    default: return false;
  }
}

// The items of a list value, `repeat` between them.
void PutListItems(JsonOut& out, const SableElement& list, XMLPlace place, std::string_view repeat) {
  auto each = [&](const auto& l, auto&& put) {
    for (size_t i = 0; i < l.items.size(); ++i) {
      if (i > 0) out.Put(repeat);
      put(l.items[i]);
    }
  };
  switch (list.kind()) {
    case SableKind::TextList:
      each(std::get<TextList>(list.storage()), [&](const std::string& s) { PutXMLText(out, s, place); });
      return;
    case SableKind::U16List:
      each(std::get<U16List>(list.storage()), [&](uint64_t v) { out.Commit(WriteUnsigned(out.Room(20), v)); });
      return;
    case SableKind::U64List:
      each(std::get<U64List>(list.storage()), [&](uint64_t v) { out.Commit(WriteUnsigned(out.Room(20), v)); });
      return;
    default: return;
  }
}

// The strings of a string table, each ended by a zero unit, empty ones
// included (the event map leaves them out, the document shows each as an
// element); units after the last zero unit are no string.
void PutStringTableItems(JsonOut& out, const ValueRecord& v, XMLPlace place, std::string_view repeat) {
  uint32_t start = 0;
  for (uint32_t i = 0; i < v.len; ++i) {
    if (v.data[2 * i] != 0 || v.data[2 * i + 1] != 0) continue;
    if (start > 0) out.Put(repeat);
    PutXMLUTF16(out, v.data + 2 * start, i - start, place);
    start = i + 1;
  }
}

// The rest by their text form, lists (whose map form is one) item by item.
void PutTextOrItems(JsonOut& out, const ValueRecord& v, XMLPlace place, std::string_view repeat) {
  if (!repeat.empty() && v.vkind == ValueKind::ValueStringTable) {
    PutStringTableItems(out, v, place, repeat);
    return;
  }
  if (!repeat.empty()) {
    const SableElement repr = ValueRepr(v);
    if (IsList(repr)) {
      PutListItems(out, repr, place, repeat);
      return;
    }
  }
  PutXMLText(out, ValueString(v), place);
}

}  // namespace

void PutXMLText(JsonOut& out, std::string_view text, XMLPlace place) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  char* o = out.Room(kMaxEscapeBytes * n);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (kPlainXML.plain[c]) {
      *o++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      o = PutEscapedXMLASCII(o, c, place);
      ++i;
      continue;
    }
    const size_t len = ValidUTF8SequenceLength(text.substr(i));
    if (len == 3 && c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE) {
      o = PutUTF8(o, 0xFFFD);  // U+FFFE or U+FFFF
      i += 3;
    } else if (len > 0) {
      std::memcpy(o, p + i, len);
      o += len;
      i += len;
    } else {
      // Each byte outside a valid sequence is replaced on its own.
      o = PutUTF8(o, 0xFFFD);
      ++i;
    }
  }
  out.Commit(o);
}

void PutXMLUTF16(JsonOut& out, const uint8_t* p, size_t n, XMLPlace place) {
  n = TrimTrailingZeroUnits(p, n);
  char* o = out.Room(kMaxEscapeBytes * n);
  const auto& plain = kPlainXML.plain;
  for (size_t i = 0; i < n; ++i) {
    // Runs of plain ASCII go four units at a time.
    CopyPlainASCIIRun(p, n, plain, &i, &o);
    if (i >= n) break;
    const uint32_t c = UnitAt(p, i);
    if (c < 0x80) {
      if (plain[c]) {
        *o++ = static_cast<char>(c);
      } else {
        o = PutEscapedXMLASCII(o, static_cast<unsigned char>(c), place);
      }
      continue;
    }
    o = PutXMLCodePoint(o, CodePointAt(p, n, &i));
  }
  out.Commit(o);
}

void PutOtherValueXML(JsonOut& out, const ValueRecord& v, XMLPlace place, std::string_view repeat) {
  switch (v.vkind) {
    case ValueKind::ValueNull: return;
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    case ValueKind::ValueInt64: out.Commit(WriteSigned(out.Room(20), static_cast<int64_t>(v.u))); return;
    case ValueKind::ValueHexInt32: out.Commit(WriteHexText(out.Room(kHexTextMaxBytes), static_cast<uint32_t>(v.u), 4)); return;
    case ValueKind::ValueHexInt64: out.Commit(WriteHexText(out.Room(kHexTextMaxBytes), v.u, 8)); return;
    case ValueKind::ValueGUID: out.Commit(WriteGUID(out.Room(kGUIDTextBytes), v.data)); return;
    case ValueKind::ValueSID: out.Commit(WriteSID(out.Room(SIDTextMaxBytes(v)), v)); return;
    // The instant in UTC, as the JSON form has it: the same document on
    // every host, as Windows shows it.
    case ValueKind::ValueFileTime:
      out.Commit(WriteRFC3339Nano(out.Room(kRFC3339NanoMaxBytes), FileTimeToTime(static_cast<int64_t>(v.u))));
      return;
    case ValueKind::AnsiString:
      PutXMLText(out, std::string_view(reinterpret_cast<const char*>(v.data), v.len), place);
      return;
    case ValueKind::ValueBinary: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      char* o = out.Room(2 * size_t{v.len});
      for (uint32_t i = 0; i < v.len; ++i) {
        *o++ = kHex[v.data[i] >> 4];
        *o++ = kHex[v.data[i] & 15];
      }
      out.Commit(o);
      return;
    }
    // Never lists.
    case ValueKind::ValueReal64:
    case ValueKind::ValueBool:
    case ValueKind::ValueSysTime:
    case ValueKind::UnkVal: PutXMLText(out, ValueString(v), place); return;
    default: break;
  }
  PutTextOrItems(out, v, place, repeat);
}

}  // namespace evtx
