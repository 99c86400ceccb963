// Template instances, definitions, instance data and the per-chunk template
// table: each definition is decoded once per chunk and shared by the events
// of that chunk that use it.
#include <fmt/format.h>

#include "evtx/binxml.h"
#include "evtx/chunk.h"
#include "evtx/values.h"
#include "log/log.h"

namespace evtx {

// Decodes a template instance into a header, a pointer to a definition and the instance's own
// values. ParseTemplateInstance looks up the definition's offset in the chunk's TemplateTable; on
// a miss it decodes the definition at that offset and adds it. Either way the reader must then
// stand at the instance data, where ParseTemplateInstanceData reads a count, the descriptors and
// the values. Without a chunk there is no table, and the definition goes in the current arena.
std::string DescriptorText(const ValueDescriptor& d) {
  return fmt::format("Size: {} ValType: 0x{:02x} Unk: 0x{:02x}", d.Size, d.ValType, static_cast<uint8_t>(d.Unknown));
}

errors::Error ParseTemplateDefinitionData(ParseContext& ctx, encoding::MemReader& r, TemplateDefinitionData* d) {
  d->home = ctx.cur;
  errors::Error err = r.Read(d->Unknown3);
  if (!err) err = r.ReadBytes(d->ID, 16);
  if (!err) err = r.Read(d->Size);
  if (err) return err;
  if ((err = ParseFragmentHeader(r, &d->FragHeader))) return err;
  for (;;) {
    ParseResult res = Parse(ctx, r, nullptr, true);
    if (res.err) return res.err;
    // The end token closes the list and is not stored in Elements.
    if (res.element->kind == Kind::BinXMLEOF) {
      d->EOFToken = 0;
      return {};
    }
    d->Elements.PushBack(*ctx.cur, res.element);
  }
}

errors::Error ParseTemplateInstanceData(ParseContext& ctx, encoding::MemReader& r, TemplateInstanceData* d) {
  if (errors::Error err = r.Read(d->NumValues)) return err;
  // The count is checked before it sizes the two arrays; 65536 itself still passes.
  if (d->NumValues < 0) return errors::Error::New("Negative number of values in TemplateInstanceData");
  if (d->NumValues > 65536) return errors::Error::New("Too many values in TemplateInstanceData");
  const int32_t n = d->NumValues;
  d->ValDescs = ctx.cur->NewArray<ValueDescriptor>(n);
  d->Values = ctx.cur->NewArray<const Element*>(n);
  // All descriptors precede the first value, so they are read in a pass of their own.
  for (int32_t i = 0; i < n; ++i) {
    ValueDescriptor& vd = d->ValDescs[i];
    errors::Error err = r.Read(vd.Size);
    if (!err) err = r.Read(vd.ValType);
    if (!err) err = r.Read(vd.Unknown);
    if (err) return err;
  }
  errors::Error last;
  for (int32_t i = 0; i < n; ++i) {
    ParseResult v = ParseValueReader(ctx, d->ValDescs[i], r);
    d->Values[i] = v.element;
    last = v.err;
    if (v.err) {
      Errorf("{} : {}", DescriptorText(d->ValDescs[i]), v.err.message());
      DebugDontPanicf("{} : {}", DescriptorText(d->ValDescs[i]), v.err.message());
    }
  }
  return last;
}

namespace {

errors::Error ReadInstanceHeader(encoding::MemReader& r, TemplateInstance* ti) {
  errors::Error err = r.Read(ti->Token);
  if (!err) err = r.Read(ti->DefHeader.Unknown1);
  if (!err) err = r.Read(ti->DefHeader.Unknown2);
  if (!err) err = r.Read(ti->DefHeader.DataOffset);
  return err;
}

}  // namespace

ParseResult ParseTemplateInstance(ParseContext& ctx, encoding::MemReader& r, Chunk* c) {
  if (c != nullptr) {
    // DataOffset lies six bytes into the header; it is peeked, then the position goes back so that
    // ReadInstanceHeader reads the header from its start.
    const int64_t p = r.Pos();
    int32_t dataOffset = 0;
    r.Seek(p + 6);
    errors::Error err = r.Read(dataOffset);
    r.Seek(p);
    if (err) return {nullptr, err};
    auto it = c->TemplateTable.find(dataOffset);
    if (it != c->TemplateTable.end()) {
      auto* ti = ctx.cur->New<TemplateInstance>();
      ti->kind = Kind::TemplateInstance;
      if ((err = ReadInstanceHeader(r, ti))) return {nullptr, err};
      ti->Definition = it->second;
      // The first event that used the definition carries it inline.
      if (r.Pos() == dataOffset) r.SeekRel(static_cast<int64_t>(it->second->Size) + 24);
      // An inline definition was skipped by its Size plus 24 bytes for Unknown3, the ID and Size
      // itself: at offset 1000 with Size 500, the values start at 1524.
      if ((err = ParseTemplateInstanceData(ctx, r, &ti->Data))) return {nullptr, err};
      return {ti, {}};
    }
  }

  auto* ti = ctx.cur->New<TemplateInstance>();
  ti->kind = Kind::TemplateInstance;
  // A definition kept in the chunk's table lives as long as the chunk.
  Arena* saved = ctx.cur;
  if (c != nullptr) ctx.cur = c->arena.get();
  auto* def = ctx.cur->New<TemplateDefinitionData>();
  def->home = ctx.cur;
  ti->Definition = def;
  errors::Error err = ReadInstanceHeader(r, ti);
  if (!err) {
    // When p equals off the definition is inline and the values follow it; otherwise they start at
    // p, so the reader goes back there.
    const int64_t p = r.Pos();
    const int32_t off = ti->DefHeader.DataOffset;
    if (p != off) err = r.Seek(off);
    if (!err) {
      err = ParseTemplateDefinitionData(ctx, r, def);
      if (!err && p != off) r.Seek(p);
    }
  }
  // Restored on failure too, and before the values are read, as those belong to the event and not
  // to the chunk.
  ctx.cur = saved;
  if (!err) err = ParseTemplateInstanceData(ctx, r, &ti->Data);
  if (c != nullptr) c->TemplateTable.emplace(ti->DefHeader.DataOffset, def);
  checkParsingError(err, r, ti);
  return {ti, err};
}

}  // namespace evtx
