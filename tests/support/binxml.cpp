/*
 * Appends Binary XML tokens to a growing buffer and goes back to fill in sizes that are known only
 * later. Starting an element pushes an entry with the positions of its token and size field;
 * attributes and closing calls work on the innermost entry, and ending the element patches the
 * size and pops it. Offsets in the stream are the base position plus the buffer index, so the base
 * must be right before anything is written. Names and template definitions go through caches,
 * which let later references point at earlier bytes.
 */
#include "tests/support/binxml.h"

#include "tests/support/text.h"

namespace evtxwriter {

BinXml::BinXml(uint32_t basePos) : base_(basePos) {}

// The caches are borrowed, so they must outlive this builder. A null pointer makes the builder use
// its own cache of that kind.
BinXml::BinXml(uint32_t basePos, NameCache* names, TemplateCache* templates)
    : base_(basePos), externalNames_(names), externalTemplates_(templates) {}

BinXml& BinXml::setNameMode(NameMode mode) {
  nameMode_ = mode;
  return *this;
}

BinXml& BinXml::setDependencyIds(bool on) {
  depIds_ = on;
  return *this;
}

BinXml& BinXml::fragmentHeader(uint8_t major, uint8_t minor, uint8_t flags) {
  putU8(buf_, FragmentHeaderToken);
  putU8(buf_, major);
  putU8(buf_, minor);
  putU8(buf_, flags);
  return *this;
}

Bytes BinXml::nameRecord(std::u16string_view name, uint32_t link) {
  Bytes out;
  putU32(out, link);
  putU16(out, nameHash(name));
  // The count leaves out the zero unit at the end. "Value" has count 5 and a record of 4 + 2 + 2 +
  // 10 + 2 = 20 bytes.
  putU16(out, static_cast<uint16_t>(name.size()));
  putBytes(out, utf16Bytes(name, true));
  return out;
}

// The name offset field, then the name record itself when it is new (or when
// names are always inline): its offset is then the one right after the field.
void BinXml::writeName(std::u16string_view name) {
  if (nameMode_ == NameMode::Cache) {
    if (auto known = names().find(name)) {
      writeNameOffset(*known);
      return;
    }
  }
  // The offset field takes 4 bytes itself, so with the field at 0x200 the record starts at 0x204.
  const uint32_t recordPos = pos() + 4;
  putU32(buf_, recordPos);
  const uint16_t hash = nameHash(name);
  // The bucket head is read before this record is added, so the link names an earlier record and
  // not this one.
  putBytes(buf_, nameRecord(name, names().bucketHead(hash)));
  // Names written in Inline mode are added as well, so a later switch to Cache mode can refer to
  // them.
  names().add(name, hash, recordPos);
  lastName_ = recordPos;
}

void BinXml::writeNameOffset(uint32_t offset) {
  putU32(buf_, offset);
  lastName_ = offset;
}

// Writes the start token, the optional dependency id and a zero size; the caller must write the
// name next. The entry keeps indexes instead of pointers because the buffer may move as it grows.
void BinXml::beginElement(uint16_t depId) {
  OpenElement e{};
  e.tokenIndex = buf_.size();
  putU8(buf_, TokenOpenStartElementTag1);
  if (depIds_) putU16(buf_, depId);
  e.sizeIndex = buf_.size();
  putU32(buf_, 0);
  e.attrListIndex = npos;
  e.lastAttrIndex = npos;
  e.inStartTag = true;
  open_.push_back(e);
}

BinXml& BinXml::openElement(std::string_view name, uint16_t depId) {
  beginElement(depId);
  writeName(utf16(name));
  return *this;
}

BinXml& BinXml::openElementAt(uint32_t nameOffset, uint16_t depId) {
  beginElement(depId);
  writeNameOffset(nameOffset);
  return *this;
}

// The first attribute turns the element's token into 0x41 and opens the
// attribute list (its size is filled when the start tag closes).
void BinXml::beginAttribute() {
  if (!open_.empty() && open_.back().inStartTag) {
    OpenElement& e = open_.back();
    if (e.attrListIndex == npos) {
      buf_[e.tokenIndex] = TokenOpenStartElementTag2;
      e.attrListIndex = buf_.size();
      // The list size comes after the element's name and is written only for the first attribute,
      // so an element without attributes has no such field.
      putU32(buf_, 0);
    }
    e.lastAttrIndex = buf_.size();
  }
  putU8(buf_, TokenAttribute2);
}

BinXml& BinXml::attribute(std::string_view name) {
  beginAttribute();
  writeName(utf16(name));
  return *this;
}

BinXml& BinXml::attributeAt(uint32_t nameOffset) {
  beginAttribute();
  writeNameOffset(nameOffset);
  return *this;
}

void BinXml::finishAttributes(OpenElement& e) {
  if (e.inStartTag && e.attrListIndex != npos) {
    // The size counts from behind its own 4 bytes: with the field at 30 and the buffer at 60 it is
    // 60 - 34 = 26. The token of the last attribute then changes from 0x46 to 0x06 to show that
    // none follows.
    evtxwriter::patchU32(buf_, e.attrListIndex, static_cast<uint32_t>(buf_.size() - (e.attrListIndex + 4)));
    buf_[e.lastAttrIndex] = TokenAttribute1;
  }
  e.inStartTag = false;
}

// The data size counts everything after the size field up to and including
// the token that ends the element.
void BinXml::finishElement(const OpenElement& e) {
  evtxwriter::patchU32(buf_, e.sizeIndex, static_cast<uint32_t>(buf_.size() - (e.sizeIndex + 4)));
}

BinXml& BinXml::closeStart() {
  // The attribute list is fixed before the token is written, so that its size does not include the
  // token.
  if (!open_.empty()) finishAttributes(open_.back());
  putU8(buf_, TokenCloseStartElementTag);
  return *this;
}

BinXml& BinXml::closeEmpty() {
  if (!open_.empty()) finishAttributes(open_.back());
  putU8(buf_, TokenCloseEmptyElementTag);
  // The element is finished after its token is written because the data size includes that token.
  // With no open element, only the token is written.
  if (!open_.empty()) {
    finishElement(open_.back());
    open_.pop_back();
  }
  return *this;
}

// Does not touch the attribute list, so an element with attributes needs closeStart() before this
// call.
BinXml& BinXml::endElement() {
  putU8(buf_, TokenEndElementTag);
  if (!open_.empty()) {
    finishElement(open_.back());
    open_.pop_back();
  }
  return *this;
}

BinXml& BinXml::text(std::string_view utf8) { return text16(utf16(utf8)); }

BinXml& BinXml::text16(std::u16string_view units) {
  putU8(buf_, TokenValue1);
  putU8(buf_, StringType);
  // The count field has 16 bits, so one text value can hold at most 65535 units.
  putU16(buf_, static_cast<uint16_t>(units.size()));
  putBytes(buf_, utf16Bytes(units));
  return *this;
}

BinXml& BinXml::entityRef(std::string_view name) {
  putU8(buf_, TokenEntityRef1);
  writeName(utf16(name));
  return *this;
}

BinXml& BinXml::entityRefAt(uint32_t nameOffset) {
  putU8(buf_, TokenEntityRef1);
  writeNameOffset(nameOffset);
  return *this;
}

BinXml& BinXml::charRef(uint16_t code) {
  putU8(buf_, TokenCharRef1);
  putU16(buf_, code);
  return *this;
}

BinXml& BinXml::cdata(std::string_view utf8) {
  const std::u16string units = utf16(utf8);
  putU8(buf_, TokenCDataSection1);
  putU16(buf_, static_cast<uint16_t>(units.size()));
  putBytes(buf_, utf16Bytes(units));
  return *this;
}

BinXml& BinXml::processingInstruction(std::string_view target, std::string_view data) {
  putU8(buf_, TokenPITarget);
  writeName(utf16(target));
  const std::u16string units = utf16(data);
  putU8(buf_, TokenPIData);
  putU16(buf_, static_cast<uint16_t>(units.size()));
  putBytes(buf_, utf16Bytes(units));
  return *this;
}

BinXml& BinXml::substitution(uint16_t index, uint8_t type) {
  putU8(buf_, TokenNormalSubstitution);
  putU16(buf_, index);
  putU8(buf_, type);
  return *this;
}

BinXml& BinXml::optionalSubstitution(uint16_t index, uint8_t type) {
  putU8(buf_, TokenOptionalSubstitution);
  putU16(buf_, index);
  putU8(buf_, type);
  return *this;
}

BinXml& BinXml::endOfStream() {
  putU8(buf_, TokenEOF);
  return *this;
}

void BinXml::writeDefinition(const Guid& id, const std::function<void(BinXml&)>& skeleton,
                             const TemplateOptions& options, uint32_t definitionOffset) {
  // The link is read before the definition is added at the end, so it names an earlier definition
  // of the bucket.
  putU32(buf_, options.nextTemplateOffset.value_or(templates().bucketHead(id)));
  putBytes(buf_, id.bytes);
  const size_t sizeIndex = buf_.size();
  putU32(buf_, 0);
  const size_t bodyStart = buf_.size();

  // The former setting is restored afterwards, so elements written behind the definition are again
  // with or without ids as the caller chose, also when definitions are nested.
  const bool savedDepIds = depIds_;
  depIds_ = true;
  fragmentHeader();
  if (skeleton) skeleton(*this);
  endOfStream();
  depIds_ = savedDepIds;

  // The size covers the fragment header, the skeleton and the end token, not the 24 bytes of link,
  // GUID and size. An empty skeleton gives 4 + 1 = 5.
  evtxwriter::patchU32(buf_, sizeIndex,
           options.definitionSize.value_or(static_cast<uint32_t>(buf_.size() - bodyStart)));
  templates().add(id, definitionOffset);
}

uint32_t BinXml::templateInstance(const Guid& id, const std::function<void(BinXml&)>& skeleton,
                                  const TemplateOptions& options) {
  putU8(buf_, TokenTemplateInstance);
  putU8(buf_, options.unknown1);
  putU32(buf_, options.unknown2.value_or(id.data1()));
  // The definition follows its 4-byte offset field, 10 bytes behind the instance token. An
  // override through dataOffset changes only the field; the cache and the return value keep the
  // real position.
  const uint32_t definitionOffset = pos() + 4;
  putU32(buf_, options.dataOffset.value_or(definitionOffset));
  writeDefinition(id, skeleton, options, definitionOffset);
  return definitionOffset;
}

BinXml& BinXml::templateInstanceAt(uint32_t definitionOffset, const TemplateOptions& options) {
  uint32_t unknown2 = 0;
  if (options.unknown2) {
    unknown2 = *options.unknown2;
  } else if (auto id = templates().guidAt(definitionOffset)) {
    unknown2 = id->data1();
  }
  putU8(buf_, TokenTemplateInstance);
  putU8(buf_, options.unknown1);
  putU32(buf_, unknown2);
  putU32(buf_, options.dataOffset.value_or(definitionOffset));
  return *this;
}

uint32_t BinXml::templateInstanceCached(const Guid& id,
                                        const std::function<void(BinXml&)>& skeleton,
                                        const TemplateOptions& options) {
  if (auto known = templates().find(id)) {
    templateInstanceAt(*known, options);
    return *known;
  }
  return templateInstance(id, skeleton, options);
}

BinXml& BinXml::instanceData(std::initializer_list<Value> values) {
  return instanceData(std::span<const Value>(values.begin(), values.size()));
}

BinXml& BinXml::instanceData(std::span<const Value> values) {
  putU32(buf_, static_cast<uint32_t>(values.size()));
  const size_t descriptorIndex = buf_.size();
  // The descriptors are reserved as zeros first and filled by index, since a size is known only
  // once its value is built. Values of 4 and 8 bytes take 4 + 8 + 4 + 8 = 24 bytes in all.
  buf_.resize(buf_.size() + 4 * values.size(), 0);
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    size_t written = v.data.size();
    if (v.buildAt) {
      // The embedded builder starts where its bytes will land and shares the caches, so its
      // offsets are right in the chunk. It starts without dependency ids, whatever the outer
      // setting is.
      BinXml embedded(pos(), &names(), &templates());
      embedded.setNameMode(nameMode_);
      v.buildAt(embedded);
      written = embedded.size();
      putBytes(buf_, embedded.bytes());
    } else {
      putBytes(buf_, v.data);
    }
    const size_t d = descriptorIndex + 4 * i;
    evtxwriter::patchU16(buf_, d, v.descriptorSize.value_or(static_cast<uint16_t>(written)));
    buf_[d + 2] = v.type;
    buf_[d + 3] = v.descriptorUnknown;
  }
  return *this;
}

BinXml& BinXml::raw(std::span<const uint8_t> data) {
  putBytes(buf_, data);
  return *this;
}

BinXml& BinXml::rawU8(uint8_t v) {
  putU8(buf_, v);
  return *this;
}

BinXml& BinXml::rawU16(uint16_t v) {
  putU16(buf_, v);
  return *this;
}

BinXml& BinXml::rawU32(uint32_t v) {
  putU32(buf_, v);
  return *this;
}

BinXml& BinXml::rawU64(uint64_t v) {
  putU64(buf_, v);
  return *this;
}

BinXml& BinXml::patch(uint32_t chunkOffset, std::span<const uint8_t> data) {
  // chunkOffset must not lie below base_, because the difference is unsigned. With base 0x218,
  // offset 0x222 is index 10.
  patchBytes(buf_, chunkOffset - base_, data);
  return *this;
}

BinXml& BinXml::patchU8(uint32_t chunkOffset, uint8_t v) {
  const uint8_t b[1] = {v};
  return patch(chunkOffset, b);
}

BinXml& BinXml::patchU16(uint32_t chunkOffset, uint16_t v) {
  // The namespace is needed because the member of the same name hides the free function.
  evtxwriter::patchU16(buf_, chunkOffset - base_, v);
  return *this;
}

BinXml& BinXml::patchU32(uint32_t chunkOffset, uint32_t v) {
  evtxwriter::patchU32(buf_, chunkOffset - base_, v);
  return *this;
}

}  // namespace evtxwriter
