// The compact JSON form of event maps. This runs once per printed event, so
// it appends into a caller-owned buffer and copies runs of plain bytes at once.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "evtx/sable.h"

namespace evtx {

namespace {

// Bytes that are written as they are; everything else needs a look.
struct PlainByteTable {
  // Indexed by byte value. Whatever the constructor doesn't set stays false: control bytes below
  // 0x20, and bytes from 0x80 up, which must first pass the UTF-8 check.
  bool plain[256];
  constexpr PlainByteTable() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<unsigned char>('"')] = false;
    plain[static_cast<unsigned char>('\\')] = false;
    plain[static_cast<unsigned char>('<')] = false;
    plain[static_cast<unsigned char>('>')] = false;
    plain[static_cast<unsigned char>('&')] = false;
  }
};
constexpr PlainByteTable kPlain;

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnsigned(std::string& out, uint64_t v) {
  // The largest uint64_t has 20 digits, so the conversion always fits and its error code needs no
  // check.
  char buf[20];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr);
}

void AppendBase64(std::string& out, std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  const size_t start = out.size();
  // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8. The
  // writes through `o` below fill exactly this space and check no bounds.
  out.resize(start + (n + 2) / 3 * 4);
  char* o = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One byte left fills two characters, the second padded with zero bits: 0xFF gives 63 and 48, so
  // "/w==".
  if (n - i == 1) {
    uint32_t v = uint32_t{p[i]} << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
}

template <class T>
void AppendNumberList(std::string& out, const OptList<T>& l) {
  // An absent list is written as null, a present but empty one as [].
  if (!l.present) {
    out += "null";
    return;
  }
  out.push_back('[');
  for (size_t i = 0; i < l.items.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendUnsigned(out, l.items[i]);
  }
  out.push_back(']');
}

void AppendTextList(std::string& out, const TextList& l) {
  if (!l.present) {
    out += "null";
    return;
  }
  // No spaces are written around items. Split in render_plan.cpp looks for exactly [" and "]
  // around a placeholder that stands for a value other than text.
  out.push_back('[');
  for (size_t i = 0; i < l.items.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJSONString(out, l.items[i]);
  }
  out.push_back(']');
}

// Unsigned byte order, which for UTF-8 is also code point order.
inline bool KeyLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  // When the shared prefix ties, the shorter key comes first: "Data" before "DataSize".
  int c = std::memcmp(a.data(), b.data(), n);
  return c < 0 || (c == 0 && a.size() < b.size());
}

using EntryPtr = const SableMap::Entry*;

void SortEntries(EntryPtr* first, size_t n) {
  auto less = [](EntryPtr a, EntryPtr b) { return KeyLess(a->key, b->key); };
  if (n > 32) {
    std::sort(first, first + n, less);
    return;
  }
  // Insertion sort for short lists. An entry moves only past strictly greater keys, so equal keys
  // keep their map order here; std::sort above promises no such thing.
  for (size_t i = 1; i < n; ++i) {
    EntryPtr cur = first[i];
    size_t j = i;
    while (j > 0 && less(cur, first[j - 1])) {
      first[j] = first[j - 1];
      --j;
    }
    first[j] = cur;
  }
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes written as they are
  size_t i = 0;
  while (i < n) {
    // The tail, or the bytes up to the next one that needs a look.
    while (i < n && kPlain.plain[p[i]]) ++i;
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c >= 0x80) {
      size_t len = ValidUTF8SequenceLength(text.substr(i));
      // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
      if (len > 1 && !(len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8)) {
        // A valid sequence just lengthens the run. Placeholder characters (EF B7 ..) pass through
        // here unescaped, which lets Split find them in the finished JSON.
        i += len;
        continue;
      }
      out.append(text.data() + run, i - run);
      // A length of 3 gets here only for the two separators, so the last byte alone tells them
      // apart.
      if (len == 3) {
        out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        // Each byte outside a valid sequence is replaced on its own.
        out += "\\ufffd";
        i += 1;
      }
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        // Other control bytes and the HTML-special < > &.
        char esc[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
        // The length is given because `esc` has no terminating zero. For '<' (0x3C) the digits are
        // 3 and c.
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  // Appends nothing when the last byte was escaped, as `run` then equals `n`.
  out.append(text.data() + run, n - run);
  out.push_back('"');
}

void AppendJSON(std::string& out, const SableMap& m) {
  const auto& entries = m.entries();
  const size_t n = entries.size();
  if (n == 0) {
    out += "{}";
    return;
  }
  constexpr size_t kInline = 48;
  EntryPtr inlineBuf[kInline];
  std::vector<EntryPtr> heapBuf;
  EntryPtr* sorted = inlineBuf;
  if (n > kInline) {
    heapBuf.resize(n);
    sorted = heapBuf.data();
  }
  // Pointers are sorted instead of entries, so the map keeps its own order and no key or value is
  // copied.
  for (size_t i = 0; i < n; ++i) sorted[i] = &entries[i];
  // Key order depends on key bytes alone. This is why render plans refuse keys that contain
  // placeholders: the real text could sort elsewhere.
  SortEntries(sorted, n);

  out.push_back('{');
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out.push_back(',');
    AppendJSONString(out, sorted[i]->key);
    out.push_back(':');
    AppendJSON(out, sorted[i]->value);
  }
  out.push_back('}');
}

// Nested maps recurse through the SableMap overload, as deep as the map is nested. Each
// alternative of the storage variant needs an operator() here, or std::visit won't compile.
void AppendJSON(std::string& out, const SableElement& e) {
  struct Visitor {
    std::string& out;
    void operator()(const Null&) const { out += "null"; }
    void operator()(const std::string& s) const { AppendJSONString(out, s); }
    void operator()(const SableMapPtr& m) const {
      if (m) {
        AppendJSON(out, *m);
      } else {
        out += "null";
      }
    }
    void operator()(const UTCTime& t) const {
      // Quoted directly, since digits, '-', ':', '.', 'T' and 'Z' need no escaping.
      out.push_back('"');
      AppendRFC3339Nano(out, t);
      out.push_back('"');
    }
    void operator()(const TextList& l) const { AppendTextList(out, l); }
    void operator()(const U16List& l) const { AppendNumberList(out, l); }
    void operator()(const U64List& l) const { AppendNumberList(out, l); }
    void operator()(const Bytes& b) const {
      out.push_back('"');
      AppendBase64(out, b.data);
      out.push_back('"');
    }
  };
  std::visit(Visitor{out}, e.storage());
}

std::string ToJSON(const SableMap& m) {
  std::string out;
  AppendJSON(out, m);
  return out;
}

std::string DebugString(const SableMap& m) { return ToJSON(m); }

}  // namespace evtx
