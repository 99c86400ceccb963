// The cursor writer behind the JSON form of event maps, shared by the map
// renderer and by the per-template renderer of the chunk workers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "evtx/core/utctime.h"
#include "evtx/map/sable.h"

namespace evtx::json {

// Bytes that are written as they are; everything else needs a look.
struct PlainByteTable {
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
inline constexpr PlainByteTable kPlain;

inline constexpr char kHexDigits[] = "0123456789abcdef";

// The escape of an ASCII byte that is not plain: a control byte, " \\ or
// the HTML-special < > &. Returns the end of what was written.
inline char* PutEscapedASCII(char* o, unsigned char c) {
  *o++ = '\\';
  switch (c) {
    case '"': *o++ = '"'; break;
    case '\\': *o++ = '\\'; break;
    case '\n': *o++ = 'n'; break;
    case '\r': *o++ = 'r'; break;
    case '\t': *o++ = 't'; break;
    default: {
      const char esc[5] = {'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
      std::memcpy(o, esc, 5);
      o += 5;
    }
  }
  return o;
}

// Writes straight into the caller's text: room is made in large steps and
// filled through a cursor, so a string or a number costs no call into the
// string class; the text is cut back to what was written at the end.
class JsonOut {
 public:
  explicit JsonOut(std::string& s) : s_(s) { Point(s.size()); }
  // Kept: the text keeps its whole size (the room made stays initialised for
  // the next writer) and Length() tells how much of it was written.
  struct Kept {};
  JsonOut(std::string& s, Kept) : s_(s), trim_(false) { Point(0); }
  // The same writing on from `pos` (at most the text's size): what stands
  // before it stays.
  JsonOut(std::string& s, Kept, size_t pos) : s_(s), trim_(false) { Point(pos); }
  ~JsonOut() {
    if (trim_) s_.resize(Length());
  }
  size_t Length() const { return static_cast<size_t>(cur_ - s_.data()); }
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  // A cursor with room for at least n bytes; Commit tells where it ended.
  char* Room(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) Grow(n);
    return cur_;
  }
  // The same, and in *end the end of the room made: a writer keeping its
  // own cursor may go on up to it before asking again.
  char* Room(size_t n, char** end) {
    char* o = Room(n);
    *end = end_;
    return o;
  }
  void Commit(char* end) { cur_ = end; }
  void Put(char c) { *Room(1) = c, ++cur_; }
  void Put(std::string_view text) {
    const size_t n = text.size();
    char* o = Room(n);
    const char* p = text.data();
    // Most pieces are short: two overlapping fixed-size copies cost no call.
    if (n >= 8 && n <= 16) {
      uint64_t head, tail;
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + n - 8, 8);
      std::memcpy(o, &head, 8);
      std::memcpy(o + n - 8, &tail, 8);
    } else if (n > 16 && n <= 32) {
      char head[16], tail[16];
      std::memcpy(head, p, 16);
      std::memcpy(tail, p + n - 16, 16);
      std::memcpy(o, head, 16);
      std::memcpy(o + n - 16, tail, 16);
    } else if (n > 0) {  // an empty view may have no data at all
      std::memcpy(o, p, n);
    }
    cur_ += n;
  }

 private:
  // The cursor at `pos` of the text, the room ending with its size.
  void Point(size_t pos) {
    cur_ = s_.data() + pos;
    end_ = s_.data() + s_.size();
  }
  void Grow(size_t n) {
    const size_t pos = Length();
    size_t want = pos + std::max<size_t>(n, 2048);
    if (want > s_.capacity()) want = std::max(want, 2 * s_.capacity());
    s_.resize(want);
    Point(pos);
  }

  std::string& s_;
  // Where the next byte goes, and the end of the room made.
  char* cur_ = nullptr;
  char* end_ = nullptr;
  bool trim_ = true;
};

void PutUnsigned(JsonOut& out, uint64_t v);
// A JSON string, quotes included.
void PutString(JsonOut& out, std::string_view text);
// The escaped text alone, as it stands between the quotes.
void PutStringBody(JsonOut& out, std::string_view text);
// A time as a quoted RFC 3339 date with nanoseconds; inline, as every
// event has one.
inline void PutTime(JsonOut& out, const UTCTime& t) {
  // The date's characters never need escaping.
  char* o = out.Room(kRFC3339NanoMaxBytes + 2);
  *o++ = '"';
  o = WriteRFC3339Nano(o, t);
  *o++ = '"';
  out.Commit(o);
}
void PutValue(JsonOut& out, const SableElement& e);
void PutMap(JsonOut& out, const SableMap& m);

}  // namespace evtx::json
