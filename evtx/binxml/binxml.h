// Binary XML records as decoded from a chunk, and the dispatcher that reads
// them one at a time. Records live in an arena: those of template
// definitions in the chunk's arena (shared by the chunk's events), the rest
// in a per-event arena that is reset after each event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/reader.h"
#include "errors/error.h"
#include "evtx/core/arena.h"
#include "evtx/core/settings.h"

namespace evtx {

struct ChunkTables;

// Token codes.
enum : uint8_t {
  TokenEOF = 0x00,
  TokenOpenStartElementTag1 = 0x01,
  TokenCloseStartElementTag = 0x02,
  TokenCloseEmptyElementTag = 0x03,
  TokenEndElementTag = 0x04,
  TokenValue1 = 0x05,
  TokenAttribute1 = 0x06,
  TokenCDataSection1 = 0x07,
  TokenCharRef1 = 0x08,
  TokenEntityRef1 = 0x09,
  TokenPITarget = 0x0a,
  TokenPIData = 0x0b,
  TokenTemplateInstance = 0x0c,
  TokenNormalSubstitution = 0x0d,
  TokenOptionalSubstitution = 0x0e,
  FragmentHeaderToken = 0x0f,
  TokenOpenStartElementTag2 = 0x41,
  TokenValue2 = 0x45,
  TokenAttribute2 = 0x46,
  TokenCDataSection2 = 0x47,
  TokenCharRef2 = 0x48,
  TokenEntityRef2 = 0x49,
};

enum class Kind : uint8_t {
  EmptyElement,
  BinXMLEOF,
  BinXMLCloseStartElementTag,
  BinXMLCloseEmptyElementTag,
  BinXMLEndElementTag,
  ElementStart,
  ValueText,
  CharEntityRef,
  BinXMLEntityReference,
  TemplateInstance,
  NormalSubstitution,
  OptionalSubstitution,
  Fragment,
  Value,  // a typed value record (see values.h)
  // Decoded only when the XML form is chosen (see XMLChosen()).
  CDataSection,
  PITarget,
  PIData,
};

// Base of every decoded record.
struct Element {
  Kind kind;
};

// The type label used in messages: "*evtx.Name", "evtx.EmptyElement", "<nil>".
std::string_view TypeLabel(const Element* e);

// The error of an unsupported token: "Unknown Token: 0x%02x".
errors::Error ErrUnknownToken(uint8_t token);

// A chunk string: element, attribute and entity names.
struct Name {
  int32_t OffsetPrevString = 0;
  uint16_t Hash = 0;
  uint16_t Size = 0;
  std::string_view text;  // UTF-8, in the arena
};

struct FragmentHeader {
  int8_t Token = 0, MajVersion = 0, MinVersion = 0, Flags = 0;
};

struct Fragment : Element {
  int64_t Offset = 0;
  FragmentHeader Header;
  const Element* BinXMLElement = nullptr;
};

struct Attribute {
  int8_t Token = 0;
  int32_t NameOffset = 0;
  Name AttrName;
  // The value: its first record, and the records after it when it is made
  // of several (text and references, or substitutions, one after another).
  const Element* AttributeData = nullptr;
  ArenaVec<const Element*> MoreData;
};

struct ElementStart : Element {
  int64_t Offset = 0;
  bool IsTemplateInstance = false;
  int8_t Token = 0;
  int16_t DepID = 0;
  int32_t Size = 0;
  int32_t NameOffset = -1;
  Name ElemName;
  int32_t AttributeListSize = 0;
  ArenaVec<Attribute> Attributes;
  uint8_t EOESToken = 0;
};

struct ValueText : Element {
  int8_t Token = 0;
  int8_t ValType = 0;
  int16_t Size = 0;
  const uint8_t* units = nullptr;  // code units in the chunk
  uint32_t count = 0;              // code units read
};

struct CharEntityRef : Element {
  int8_t Token = 0;
  int16_t Value = 0;
};

struct EntityReference : Element {
  int8_t Token = 0;
  uint32_t NameOffset = 0;
  Name EntityName;
};

// A CDATA section or a processing instruction's data: a count of UTF-16
// code units, then the units.
struct CharacterData : Element {
  int8_t Token = 0;
  uint16_t Size = 0;
  const uint8_t* units = nullptr;  // code units in the chunk
  uint32_t count = 0;              // code units read
};

// A processing instruction's target: a name, found as an entity's is.
struct PITarget : Element {
  int8_t Token = 0;
  uint32_t NameOffset = 0;
  Name TargetName;
};

// Replacement text of an entity ("" for an unknown one).
std::string_view EntityReplacement(std::string_view name);

struct ValueDescriptor {
  uint16_t Size = 0;
  uint8_t ValType = 0;
  int8_t Unknown = 0;
};
// "Size: %d ValType: 0x%02x Unk: 0x%02x"
std::string DescriptorText(const ValueDescriptor& d);

struct Node;
struct PlanEntry;

struct TemplateDefinitionData {
  int32_t Unknown3 = 0;
  uint8_t ID[16] = {};
  int32_t Size = 0;
  FragmentHeader FragHeader;
  ArenaVec<const Element*> Elements;
  int8_t EOFToken = -1;
  // The element tree of Elements, built on first use by the conversion.
  mutable const Node* root = nullptr;
  // The render plans made for this definition (a list; the chunk owns them).
  mutable PlanEntry* plans = nullptr;
  // What the definition's plans depend on, in this arena once worked out
  // (see plan_cache.h): 0 not yet, 1 kept, -1 none can be given.
  mutable int8_t planKeyState = 0;
  mutable uint32_t planKeyBytes = 0;
  mutable const char* planKey = nullptr;
  // The arena that holds this definition's records.
  Arena* home = nullptr;
  // Definitions decoded from the same bytes in the same place, in any
  // chunk, share this number (see kept_definitions.h); 0 for the others.
  // Never reused, so the plans found for one stay right for all.
  uint64_t keptSerial = 0;
};

struct TemplateDefinitionHeader {
  int8_t Unknown1 = 0;
  int32_t Unknown2 = 0;
  int32_t DataOffset = 0;
};

struct TemplateInstanceData {
  int32_t NumValues = 0;
  ValueDescriptor* ValDescs = nullptr;
  const Element** Values = nullptr;
  // Worked out while the values are read, for the render plans (see
  // convert.h): each value's category, the categories met (a bit each),
  // whether some typed value is at least kLargeValueBytes long and where
  // the first embedded instance is. None when the values were not all read.
  uint8_t* Categories = nullptr;
  uint8_t CategoriesMet = 0;
  bool HasLargeValue = false;
  int32_t FirstEmbedded = 0;
};
// Typed values of this size or more cost conversion budget by their size.
inline constexpr uint16_t kLargeValueBytes = 64;

struct TemplateInstance : Element {
  int8_t Token = 0;
  TemplateDefinitionHeader DefHeader;
  const TemplateDefinitionData* Definition = nullptr;
  TemplateInstanceData Data;
};

struct Substitution : Element {  // NormalSubstitution and OptionalSubstitution
  int8_t Token = 0;
  int16_t SubID = 0;
  int8_t ValType = 0;
};

// State of one decoding run.
struct ParseContext {
  Arena* chunkArena = nullptr;  // records that the chunk's template table keeps
  Arena* eventArena = nullptr;  // records of one event
  Arena* cur = nullptr;         // where new records go
  int depth = 0;                // nesting of fragments, instances and embedded values
  // The chunk being decoded, whose cache of definitions met inside embedded
  // values spares decoding them again for every event (none: no cache).
  ChunkTables* home = nullptr;

  static constexpr int kMaxDepth = 64;
};

struct ParseResult {
  const Element* element = nullptr;
  errors::Error err;
};

// Reads the next record at the reader's position. `c` is the chunk the
// stream belongs to (or null); `tiFlag` says the record stands inside a
// template definition.
ParseResult Parse(ParseContext& ctx, encoding::MemReader& r, ChunkTables* c, bool tiFlag);
// The same where the record is nearly always a fragment (an event's body,
// an embedded value): one call level less for a fragment.
ParseResult ParseFromFragment(ParseContext& ctx, encoding::MemReader& r, ChunkTables* c, bool tiFlag);

// Record parsers used by the dispatcher and the chunk loader.
// Reads `count` UTF-16 code units in place: *units points at them in the
// stream, *got counts those fully available.
errors::Error ReadUnits(encoding::MemReader& r, int64_t count, const uint8_t** units, uint32_t* got);
// "Not initialized slice": an empty run where the decoder needs one.
const errors::Error& ErrNotInitializedSlice();
errors::Error ParseName(encoding::MemReader& r, Arena& arena, Name* out);
// Reads over a name as ParseName does, with its errors, without its text.
errors::Error CheckName(encoding::MemReader& r);
// The name at `offset`, read in place or, when elsewhere, by a round trip.
errors::Error ReadNameAt(encoding::MemReader& r, Arena& arena, int64_t offset, Name* out);
// The usual header (whole, with its token) is read inline; anything else
// field by field, with the error.
errors::Error ParseFragmentHeaderSlowly(encoding::MemReader& r, FragmentHeader* h);
inline errors::Error ParseFragmentHeader(encoding::MemReader& r, FragmentHeader* h) {
  if (const uint8_t* p = r.Peek(4); p != nullptr && p[0] == FragmentHeaderToken) {
    *h = {static_cast<int8_t>(p[0]), static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2]), static_cast<int8_t>(p[3])};
    r.Take(4);
    return {};
  }
  return ParseFragmentHeaderSlowly(r, h);
}
errors::Error ParseElementStart(ParseContext& ctx, encoding::MemReader& r, ElementStart* e);
errors::Error ParseValueText(encoding::MemReader& r, ValueText* v);
errors::Error ParseEntityReference(ParseContext& ctx, encoding::MemReader& r, EntityReference* e);
errors::Error ParseCharacterData(encoding::MemReader& r, CharacterData* d);
errors::Error ParsePITarget(ParseContext& ctx, encoding::MemReader& r, PITarget* t);
errors::Error ParseTemplateDefinitionData(ParseContext& ctx, encoding::MemReader& r, TemplateDefinitionData* d);
errors::Error ParseTemplateInstanceData(ParseContext& ctx, encoding::MemReader& r, TemplateInstanceData* d);
// The dispatcher's case for token 0x0c.
ParseResult ParseTemplateInstance(ParseContext& ctx, encoding::MemReader& r, ChunkTables* c);

// Diagnostics.
void UpdateLastElements(const Element* e);
// After each element parsed: keeps the last elements for the diagnostics
// and reports an error. Without diagnostics and without an error there is
// nothing to do, which the inline checks settle without a call.
void ReportParsing(const errors::Error& err, encoding::MemReader& r, const Element* e);
void ReportFullParsing(const errors::Error& err, encoding::MemReader& r, const Element* e, const ChunkTables* c);
inline void checkParsingError(const errors::Error& err, encoding::MemReader& r, const Element* e) {
  if (err || DiagnosticsOn()) ReportParsing(err, r, e);
}
inline void checkFullParsingError(const errors::Error& err, encoding::MemReader& r, const Element* e, const ChunkTables* c) {
  if (err || DiagnosticsOn()) ReportFullParsing(err, r, e, c);
}
void DebugReader(encoding::MemReader& r, int64_t before, int64_t after);

// The text of a name, value text or entity reference.
std::string ValueTextString(const ValueText& v);
std::string CharacterDataString(const CharacterData& d);

}  // namespace evtx
