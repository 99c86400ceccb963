// Builder of Binary XML: appends records to a byte buffer that knows the
// chunk offset of its first byte, so inline names and inline template
// definitions carry the offsets a reader expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/chunk_tables.h"
#include "tests/support/types.h"
#include "tests/support/value.h"

namespace evtxwriter {

// Token bytes of the Binary XML stream.
enum Token : uint8_t {
  TokenEOF = 0x00,
  TokenOpenStartElementTag1 = 0x01,
  TokenOpenStartElementTag2 = 0x41,
  TokenCloseStartElementTag = 0x02,
  TokenCloseEmptyElementTag = 0x03,
  TokenEndElementTag = 0x04,
  TokenValue1 = 0x05,
  TokenAttribute1 = 0x06,
  TokenAttribute2 = 0x46,
  TokenCDataSection1 = 0x07,
  TokenCharRef1 = 0x08,
  TokenEntityRef1 = 0x09,
  TokenPITarget = 0x0A,
  TokenPIData = 0x0B,
  TokenTemplateInstance = 0x0C,
  TokenNormalSubstitution = 0x0D,
  TokenOptionalSubstitution = 0x0E,
  FragmentHeaderToken = 0x0F,
};

// How names are written: always inline, or by reference to the offset of a
// record of the same name written earlier in the chunk (inline the first time).
enum class NameMode { Inline, Cache };

// Header fields of a template instance and its definition; unset fields get
// the values Windows writes.
struct TemplateOptions {
  uint8_t unknown1 = 1;
  // Second header field; default: the first group of the template's GUID.
  std::optional<uint32_t> unknown2;
  // Definition offset written in the instance; default: where the inline
  // definition lands (for templateInstanceAt: the offset passed).
  std::optional<uint32_t> dataOffset;
  // First field of the definition; default: the template table chain link.
  std::optional<uint32_t> nextTemplateOffset;
  // Definition size field; default: the bytes after the 24-byte head.
  std::optional<uint32_t> definitionSize;
};

class BinXml {
 public:
  static constexpr uint16_t kNoDependency = 0xFFFF;

  // A builder whose first byte lies at chunk offset `basePos`. Without caches
  // it keeps its own; with them (normally a chunk's) it shares what the chunk
  // has already written.
  explicit BinXml(uint32_t basePos = 0);
  BinXml(uint32_t basePos, NameCache* names, TemplateCache* templates);

  uint32_t basePos() const { return base_; }
  // Chunk offset of the next byte to be written.
  uint32_t pos() const { return base_ + static_cast<uint32_t>(buf_.size()); }
  const Bytes& bytes() const { return buf_; }
  size_t size() const { return buf_.size(); }

  BinXml& setNameMode(NameMode mode);
  NameMode nameMode() const { return nameMode_; }
  // Element starts carry a 2-byte dependency id (inside template
  // definitions; switched on automatically while a definition is written).
  BinXml& setDependencyIds(bool on);
  bool dependencyIds() const { return depIds_; }
  NameCache& names() { return externalNames_ ? *externalNames_ : ownNames_; }
  TemplateCache& templates() { return externalTemplates_ ? *externalTemplates_ : ownTemplates_; }

  // 0x0f, major, minor, flags.
  BinXml& fragmentHeader(uint8_t major = 1, uint8_t minor = 1, uint8_t flags = 0);

  // Element start: token (0x01, becomes 0x41 when an attribute is added),
  // dependency id when enabled, data size (filled when the element ends),
  // name offset and, unless referenced, the name record.
  BinXml& openElement(std::string_view name, uint16_t depId = kNoDependency);
  // The same with the name offset given: a name written earlier (or any
  // offset, to make damage).
  BinXml& openElementAt(uint32_t nameOffset, uint16_t depId = kNoDependency);
  // Attribute of the open start tag: token (0x46, the last becomes 0x06) and
  // name. The next record written is its value (text, substitution, ...).
  BinXml& attribute(std::string_view name);
  BinXml& attributeAt(uint32_t nameOffset);
  // 0x02: content follows. Fixes the attribute list.
  BinXml& closeStart();
  // 0x03: the element has no content. Fixes attribute list and data size.
  BinXml& closeEmpty();
  // 0x04: closes the innermost element and fixes its data size.
  BinXml& endElement();

  // 0x05, type 0x01, u16 unit count, UTF-16 units (no terminator).
  BinXml& text(std::string_view utf8);
  BinXml& text16(std::u16string_view units);
  // 0x09 and a name (inline or referenced).
  BinXml& entityRef(std::string_view name);
  BinXml& entityRefAt(uint32_t nameOffset);
  // 0x08 and a u16 character code.
  BinXml& charRef(uint16_t code);
  // 0x07, u16 unit count, UTF-16 units: a CDATA section.
  BinXml& cdata(std::string_view utf8);
  // A processing instruction: 0x0a and its target's name (inline or
  // referenced), then 0x0b, u16 unit count and the data's UTF-16 units.
  BinXml& processingInstruction(std::string_view target, std::string_view data);
  // 0x0d / 0x0e, u16 value index, u8 value type.
  BinXml& substitution(uint16_t index, uint8_t type);
  BinXml& optionalSubstitution(uint16_t index, uint8_t type);
  // 0x00.
  BinXml& endOfStream();

  // Template instance with its definition inline: 0x0c, unknown1, unknown2,
  // definition offset, then the definition: next-template offset, GUID, size,
  // fragment header, the skeleton written by `skeleton` (with dependency ids
  // on), 0x00. Returns the chunk offset of the definition.
  uint32_t templateInstance(const Guid& id, const std::function<void(BinXml&)>& skeleton,
                            const TemplateOptions& options = {});
  // Template instance referencing a definition written earlier at
  // `definitionOffset`: only the 10-byte header.
  BinXml& templateInstanceAt(uint32_t definitionOffset, const TemplateOptions& options = {});
  // Inline the first time this GUID is met in the template cache, referenced
  // afterwards (the pattern of real files). Returns the definition offset.
  uint32_t templateInstanceCached(const Guid& id, const std::function<void(BinXml&)>& skeleton,
                                  const TemplateOptions& options = {});
  // Instance data: u32 count, 4-byte descriptors (u16 size, u8 type, u8
  // unknown), then the values back to back. Values made with
  // Value::binXmlAt are built at their own chunk offset.
  BinXml& instanceData(std::span<const Value> values);
  BinXml& instanceData(std::initializer_list<Value> values);

  // Raw escape hatches: append anything, or overwrite bytes at a chunk
  // offset already written (the buffer grows if needed).
  BinXml& raw(std::span<const uint8_t> data);
  BinXml& rawU8(uint8_t v);
  BinXml& rawU16(uint16_t v);
  BinXml& rawU32(uint32_t v);
  BinXml& rawU64(uint64_t v);
  BinXml& patch(uint32_t chunkOffset, std::span<const uint8_t> data);
  BinXml& patchU8(uint32_t chunkOffset, uint8_t v);
  BinXml& patchU16(uint32_t chunkOffset, uint16_t v);
  BinXml& patchU32(uint32_t chunkOffset, uint32_t v);

  // Chunk offset of the name used by the last element, attribute or entity
  // reference (inline or referenced).
  uint32_t lastNameOffset() const { return lastName_; }
  // Number of elements opened and not yet closed.
  size_t openElements() const { return open_.size(); }

  // A name record on its own: link, hash, unit count, units, zero unit.
  static Bytes nameRecord(std::u16string_view name, uint32_t link = 0);

 private:
  struct OpenElement {
    size_t tokenIndex;
    size_t sizeIndex;
    size_t attrListIndex;  // npos until the first attribute
    size_t lastAttrIndex;
    bool inStartTag;
  };
  static constexpr size_t npos = static_cast<size_t>(-1);

  void writeName(std::u16string_view name);
  void writeNameOffset(uint32_t offset);
  void beginElement(uint16_t depId);
  void beginAttribute();
  void finishAttributes(OpenElement& e);
  void finishElement(const OpenElement& e);
  void writeDefinition(const Guid& id, const std::function<void(BinXml&)>& skeleton,
                       const TemplateOptions& options, uint32_t definitionOffset);

  uint32_t base_;
  Bytes buf_;
  NameMode nameMode_ = NameMode::Inline;
  bool depIds_ = false;
  NameCache* externalNames_ = nullptr;
  TemplateCache* externalTemplates_ = nullptr;
  NameCache ownNames_;
  TemplateCache ownTemplates_;
  std::vector<OpenElement> open_;
  uint32_t lastName_ = 0;
};

}  // namespace evtxwriter
