// Names, fragment headers, element starts with their attributes, literal
// text and entity references.
#include <fmt/format.h>

#include "evtx/binxml/binxml.h"
#include "evtx/binxml/kept_definitions.h"
#include "evtx/binxml/values.h"
#include "evtx/core/settings.h"
#include "evtx/core/utf16.h"

namespace evtx {

// Decodes the records that carry names and literal text. Names are referred to by offset, so
// reading one may jump elsewhere in the data and come back; their text is converted into the
// current arena. Literal text stays a pointer to UTF-16 units in the reader's own data, converted
// only when a string is asked for. Element starts read their attributes, whose values go back
// through Parse and may hold further element starts.
const errors::Error& ErrNotInitializedSlice() {
  static const errors::Error e = errors::Error::New("Not initialized slice");
  return e;
}

// Reads `count` UTF-16 code units one after another: running out of data
// between units is the end-of-data error, inside a unit the partial one.
errors::Error ReadUnits(encoding::MemReader& r, int64_t count, const uint8_t** out, uint32_t* got) {
  const int64_t need = count * 2;
  const int64_t avail = r.Remaining();
  *out = avail > 0 ? r.data() + r.Pos() : nullptr;
  if (avail >= need) {
    *got = static_cast<uint32_t>(count);
    r.SeekRel(need);
    return {};
  }
  *got = static_cast<uint32_t>(avail / 2);
  r.Seek(r.size());
  return (avail % 2 == 0) ? errors::EOFError() : errors::UnexpectedEOFError();
}

namespace {

// A name's head into `out`, and how many UTF-16 units follow it.
inline errors::Error ReadNameHead(encoding::MemReader& r, Name* out, uint16_t* count) {
  errors::Error err = r.Read(out->OffsetPrevString);
  if (!err) err = r.Read(out->Hash);
  if (!err) err = r.Read(out->Size);
  // One unit more than Size is read: Size 5 gives 6. A Size of 0xFFFF wraps to 0 in 16 bits and is
  // refused below.
  if (err) return err;
  *count = static_cast<uint16_t>(out->Size + 1);
  if (*count == 0) return ErrNotInitializedSlice();
  return {};
}

}  // namespace

errors::Error ParseName(encoding::MemReader& r, Arena& arena, Name* out) {
  const int64_t start = r.Pos();
  uint16_t count = 0;
  if (errors::Error err = ReadNameHead(r, out, &count)) return err;
  const uint8_t* units = nullptr;
  uint32_t got = 0;
  errors::Error err = ReadUnits(r, count, &units, &got);
  // Set before the error is returned, so a name cut short keeps the units that were there.
  out->text = UTF16ToArena(arena, units, got);
  NoteNameRead(start, r.Pos());
  return err;
}

// Moves the reader and fails just as ParseName does, but converts no text and does not call
// NoteNameRead.
errors::Error CheckName(encoding::MemReader& r) {
  Name head;
  uint16_t count = 0;
  if (errors::Error err = ReadNameHead(r, &head, &count)) return err;
  const uint8_t* units = nullptr;
  uint32_t got = 0;
  return ReadUnits(r, count, &units, &got);
}

errors::Error ReadNameAt(encoding::MemReader& r, Arena& arena, int64_t offset, Name* out) {
  const int64_t p = r.Pos();
  // A name stored right here is part of the record, so the reader must end up behind it. Any other
  // offset is a detour.
  if (p == offset) return ParseName(r, arena, out);
  if (errors::Error err = r.Seek(offset)) return err;
  errors::Error err = ParseName(r, arena, out);
  // Only a good read returns to the record; after a failure the reader stays where the name broke
  // off.
  if (!err) r.Seek(p);
  return err;
}

errors::Error ParseFragmentHeaderSlowly(encoding::MemReader& r, FragmentHeader* h) {
  errors::Error err = r.Read(h->Token);
  if (!err) err = r.Read(h->MajVersion);
  if (!err) err = r.Read(h->MinVersion);
  if (!err) err = r.Read(h->Flags);
  // Checked even after a failed read, so a wrong token is reported in preference to a header cut
  // short.
  if (static_cast<uint8_t>(h->Token) != FragmentHeaderToken) {
    return errors::Error::New(fmt::format("Bad fragment header token (0x{:02x}) instead of 0x{:02x}",
                                          static_cast<uint8_t>(h->Token), FragmentHeaderToken));
  }
  return err;
}

namespace {

// Whether the record starting with `token` continues an attribute's value:
// text, character and entity references and substitutions follow one
// another up to the next attribute or the end of the start tag.
bool ContinuesValue(uint8_t token) {
  switch (token) {
    case TokenValue1:
    case TokenValue2:
    case TokenCharRef1:
    case TokenEntityRef1:
    case TokenEntityRef2:
    case TokenNormalSubstitution:
    case TokenOptionalSubstitution: return true;
    default: return false;
  }
}

errors::Error ParseAttribute(ParseContext& ctx, encoding::MemReader& r, Attribute* a) {
  if (errors::Error err = r.Read(a->Token)) return err;
  const uint8_t tok = static_cast<uint8_t>(a->Token);
  if (tok != TokenAttribute1 && tok != TokenAttribute2) {
    return errors::Error::New(fmt::format("Bad attribute Token : 0x{:02x}", tok));
  }
  if (errors::Error err = r.Read(a->NameOffset)) return err;
  if (errors::Error err = ReadNameAt(r, *ctx.cur, a->NameOffset, &a->AttrName)) {
    return err;
  }
  // An attribute value nests like a fragment: crafted values can hold
  // element starts whose attribute values hold element starts, and so on.
  ++ctx.depth;
  // At least one value record is required. The false flag means an element start in here is read
  // without a DepID.
  ParseResult v = Parse(ctx, r, nullptr, false);
  a->AttributeData = v.element;
  // Peeking leaves the record that ends the value unread for the caller.
  for (const uint8_t* next; !v.err && (next = r.Peek(1)) != nullptr && ContinuesValue(*next);) {
    v = Parse(ctx, r, nullptr, false);
    a->MoreData.PushBack(*ctx.cur, v.element);
  }
  --ctx.depth;
  return v.err;
}

}  // namespace

errors::Error ParseElementStart(ParseContext& ctx, encoding::MemReader& r, ElementStart* e) {
  e->Offset = r.Pos();
  e->NameOffset = -1;
  errors::Error err = r.Read(e->Token);
  // The caller must set IsTemplateInstance beforehand: it decides whether DepID is in the layout,
  // and a wrong setting shifts every later field.
  if (!err && e->IsTemplateInstance) err = r.Read(e->DepID);
  if (!err) err = r.Read(e->Size);
  if (!err) err = r.Read(e->NameOffset);
  if (err) return err;
  if ((err = ReadNameAt(r, *ctx.cur, e->NameOffset, &e->ElemName))) return err;
  if (static_cast<uint8_t>(e->Token) == TokenOpenStartElementTag2) {
    if ((err = r.Read(e->AttributeListSize))) return err;
    for (;;) {
      Attribute a;
      if ((err = ParseAttribute(ctx, r, &a))) return err;
      e->Attributes.PushBack(*ctx.cur, a);
      // TokenAttribute1 marks the last attribute and TokenAttribute2 announces another;
      // AttributeListSize does not bound the loop.
      if (static_cast<uint8_t>(a.Token) == TokenAttribute1) break;
    }
  }
  if ((err = r.Read(e->EOESToken))) return err;
  if (e->EOESToken != TokenCloseStartElementTag && e->EOESToken != TokenCloseEmptyElementTag) {
    // Only the message depends on the opening token; either closing token is accepted after both
    // kinds.
    const uint8_t expected =
        static_cast<uint8_t>(e->Token) == TokenOpenStartElementTag1 ? TokenCloseEmptyElementTag : TokenCloseStartElementTag;
    return errors::Error::New(
        fmt::format("Bad close element token (0x{:02x}) instead of 0x{:02x}", e->EOESToken, expected));
  }
  // The closing token is read again as a record of its own.
  r.SeekRel(-1);
  return {};
}

errors::Error ParseValueText(encoding::MemReader& r, ValueText* v) {
  errors::Error err = r.Read(v->Token);
  if (!err) err = r.Read(v->ValType);
  if (err) return err;
  if (v->ValType != StringType) {
    return errors::Error::New(fmt::format("Bad type, must be (0x{:02x}) StringType", StringType));
  }
  if ((err = r.Read(v->Size))) return err;
  // Empty text is an error only under the monitor profile; otherwise units and count are left
  // untouched.
  if (v->Size <= 0) {
    if (MonitorProfile()) return ErrNotInitializedSlice();
    return {};
  }
  // The units point into the reader's data, which must outlive the record.
  return ReadUnits(r, v->Size, &v->units, &v->count);
}

errors::Error ParseEntityReference(ParseContext& ctx, encoding::MemReader& r, EntityReference* e) {
  const int64_t start = r.Pos();
  errors::Error err = r.Read(e->Token);
  if (!err) err = r.Read(e->NameOffset);
  if (err) return err;
  const int64_t p = r.Pos();
  // Token and offset take 5 bytes. For a record at 0x100, offset 0x105 means the name follows
  // inline and is consumed; offset 0x80 is read there, then the reader returns to 0x105.
  if (static_cast<int64_t>(e->NameOffset) == start + 5) return ParseName(r, *ctx.cur, &e->EntityName);
  if ((err = r.Seek(e->NameOffset))) return err;
  err = ParseName(r, *ctx.cur, &e->EntityName);
  // Unlike in ReadNameAt, the position is restored even when the name fails.
  r.Seek(p);
  return err;
}

errors::Error ParseCharacterData(encoding::MemReader& r, CharacterData* d) {
  errors::Error err = r.Read(d->Token);
  if (!err) err = r.Read(d->Size);
  // A size of zero succeeds under every profile, unlike in ParseValueText.
  if (err || d->Size == 0) return err;
  return ReadUnits(r, d->Size, &d->units, &d->count);
}

errors::Error ParsePITarget(ParseContext& ctx, encoding::MemReader& r, PITarget* t) {
  const int64_t start = r.Pos();
  errors::Error err = r.Read(t->Token);
  if (!err) err = r.Read(t->NameOffset);
  if (err) return err;
  const int64_t p = r.Pos();
  // The same inline test as for entity references: a name directly behind the offset field is
  // consumed with the record.
  if (static_cast<int64_t>(t->NameOffset) == start + 5) return ParseName(r, *ctx.cur, &t->TargetName);
  if ((err = r.Seek(t->NameOffset))) return err;
  err = ParseName(r, *ctx.cur, &t->TargetName);
  r.Seek(p);
  return err;
}

// Knows the five entities XML predefines, matched case-sensitively. An empty result means the name
// is unknown, as none of them maps to empty text.
std::string_view EntityReplacement(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  return {};
}

std::string ValueTextString(const ValueText& v) {
  std::string s;
  // ReadUnits can leave a null pointer with a count of zero, so the units are touched only when
  // there are some.
  if (v.count) AppendUTF16(s, v.units, v.count);
  return s;
}

std::string CharacterDataString(const CharacterData& d) {
  std::string s;
  if (d.count) AppendUTF16(s, d.units, d.count);
  return s;
}

}  // namespace evtx
