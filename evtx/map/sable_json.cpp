// The compact JSON form of event maps. This runs once per printed event, so
// it appends into a caller-owned buffer and copies runs of plain bytes at once.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "evtx/map/json_writer.h"
#include "evtx/map/sable.h"

namespace evtx {

namespace json {

// Turns event maps, elements and strings into compact JSON at the end of a caller's string. The
// appending functions wrap that string in a JsonOut, whose destructor trims it to the bytes
// written. PutMap and PutValue then call each other down through nested maps and pass the leaves
// to the writers for strings, lists, bytes and times. A writer that keeps its own cursor reserves
// its worst case with Room and ends with Commit, because another Room in between could move the
// buffer.
void PutUnsigned(JsonOut& out, uint64_t v) {
  // The largest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of room.
  char* o = out.Room(20);
  out.Commit(std::to_chars(o, o + 20, v).ptr);
}

void PutBase64(JsonOut& out, std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  // Four characters for each started group of three bytes, plus two quotes: 4 bytes need (4 + 2) /
  // 3 * 4 + 2 = 10.
  char* o = out.Room((n + 2) / 3 * 4 + 2);
  *o++ = '"';
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One byte left gives two characters and two pads: 0x4D becomes 0x4D0000, whose top six-bit
  // groups are 19 and 16, so "TQ==".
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
  *o++ = '"';
  out.Commit(o);
}

// True when one of the eight bytes of w needs a look: below 0x20, from 0x80
// up, or one of " \\ < > &.
inline bool AnySpecial(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // Sets the high bit of a zero byte. A borrow can also mark the byte above a real hit, but never
  // without one, so the yes or no answer stays exact.
  auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // A byte under 0x20 wraps round: 0x1F - 0x20 is 0xFF, and masking with ~0x1F leaves the high bit
  // set, while 0x20 gives 0.
  const uint64_t below = (w - kOnes * 0x20) & ~w;
  const uint64_t hits = below | w | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\')) |
                        zeroByte(w ^ (kOnes * '<')) | zeroByte(w ^ (kOnes * '>')) | zeroByte(w ^ (kOnes * '&'));
  return (hits & kHigh) != 0;
}

void PutString(JsonOut& out, std::string_view text) {
  out.Put('"');
  PutStringBody(out, text);
  out.Put('"');
}

// Each round copies whole words, then single plain bytes up to the next special one, then handles
// that one. The single steps also cover the last bytes, too few for a word.
void PutStringBody(JsonOut& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Room for the worst case, every byte written as a six-byte escape.
  char* o = out.Room(6 * n);
  size_t i = 0;
  while (i < n) {
    // Plain bytes are copied eight at a time while no byte needs a look.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (AnySpecial(w)) break;
      std::memcpy(o, &w, 8);
      o += 8;
      i += 8;
    }
    while (i < n && kPlain.plain[p[i]]) *o++ = static_cast<char>(p[i++]);
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const size_t len = ValidUTF8SequenceLength(text.substr(i));
      // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
      if (len > 1 && !(len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8)) {
        std::memcpy(o, p + i, len);
        o += len;
        i += len;
        continue;
      }
      // Other valid sequences were copied above, so a length of 3 here means one of the two
      // separators, and 0 an invalid byte.
      if (len == 3) {
        std::memcpy(o, p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        i += 3;
      } else {
        // Each byte outside a valid sequence is replaced on its own.
        std::memcpy(o, "\\ufffd", 6);
        i += 1;
      }
      o += 6;
      continue;
    }
    o = PutEscapedASCII(o, c);
    ++i;
  }
  out.Commit(o);
}

template <class T>
void PutNumberList(JsonOut& out, const OptList<T>& l) {
  // An absent list becomes null, a present one without items [].
  if (!l.present) {
    out.Put("null");
    return;
  }
  out.Put('[');
  for (size_t i = 0; i < l.items.size(); ++i) {
    if (i > 0) out.Put(',');
    PutUnsigned(out, l.items[i]);
  }
  out.Put(']');
}

void PutTextList(JsonOut& out, const TextList& l) {
  if (!l.present) {
    out.Put("null");
    return;
  }
  out.Put('[');
  for (size_t i = 0; i < l.items.size(); ++i) {
    if (i > 0) out.Put(',');
    PutString(out, l.items[i]);
  }
  out.Put(']');
}

using EntryPtr = const SableMap::Entry*;

// Unsigned byte order, which for UTF-8 is also code point order. The first
// eight bytes are compared as one number.
inline bool KeyLess(EntryPtr a, EntryPtr b) {
  // The zero padding sorts below any other byte, so differing numbers already give byte order.
  // Equal ones prove nothing: "EventRec" and "EventRecordID" share theirs, and the length check
  // puts the shorter first.
  if (a->order != b->order) return a->order < b->order;
  const std::string& x = a->key;
  const std::string& y = b->key;
  const size_t n = std::min(x.size(), y.size());
  int c = std::memcmp(x.data(), y.data(), n);
  return c < 0 || (c == 0 && x.size() < y.size());
}

void SortEntries(EntryPtr* first, size_t n) {
  auto less = [](EntryPtr a, EntryPtr b) { return KeyLess(a, b); };
  if (n > 32) {
    std::sort(first, first + n, less);
    return;
  }
  // Insertion sort for short lists: the first i pointers are in order before each step.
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

void PutValue(JsonOut& out, const SableElement& e);

void PutMap(JsonOut& out, const SableMap& m) {
  // Checked before the entries, because a map made from a render plan has none and would come out
  // as {}.
  if (const RenderedForm* r = m.rendered()) {
    out.Put(r->text());
    return;
  }
  const auto& entries = m.entries();
  const size_t n = entries.size();
  if (n == 0) {
    out.Put("{}");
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
  // Only pointers are sorted, so the map keeps its own order; its entries must stay put until the
  // loop below ends.
  for (size_t i = 0; i < n; ++i) sorted[i] = &entries[i];
  SortEntries(sorted, n);

  out.Put('{');
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out.Put(',');
    PutString(out, sorted[i]->key);
    out.Put(':');
    PutValue(out, sorted[i]->value);
  }
  out.Put('}');
}

void PutValue(JsonOut& out, const SableElement& e) {
  switch (e.kind()) {
    case SableKind::Null: out.Put("null"); return;
    case SableKind::Text: PutString(out, e.text()); return;
    case SableKind::Map: {
      // The pointer itself is read, as map() would dereference a null one.
      const SableMapPtr& m = std::get<SableMapPtr>(e.storage());
      if (m) {
        PutMap(out, *m);
      } else {
        out.Put("null");
      }
      return;
    }
    case SableKind::Time: PutTime(out, e.time()); return;
    case SableKind::TextList: PutTextList(out, std::get<TextList>(e.storage())); return;
    case SableKind::U16List: PutNumberList(out, std::get<U16List>(e.storage())); return;
    case SableKind::U64List: PutNumberList(out, std::get<U64List>(e.storage())); return;
    case SableKind::Bytes: PutBase64(out, std::get<Bytes>(e.storage()).data); return;
  }
}

}  // namespace json

using json::JsonOut;

void AppendJSONString(std::string& out, std::string_view text) {
  // `text` must not point into `out`, whose buffer may move when room is made.
  JsonOut o(out);
  PutString(o, text);
}

void AppendJSON(std::string& out, const SableMap& m) {
  // Appending directly skips the room of at least 2048 bytes that JsonOut makes when it grows.
  if (const RenderedForm* r = m.rendered()) {
    out += r->text();
    return;
  }
  JsonOut o(out);
  PutMap(o, m);
}

void AppendJSON(std::string& out, const SableElement& e) {
  JsonOut o(out);
  PutValue(o, e);
}

std::string ToJSON(const SableMap& m) {
  std::string out;
  AppendJSON(out, m);
  return out;
}

std::string DebugString(const SableMap& m) { return ToJSON(m); }

}  // namespace evtx
