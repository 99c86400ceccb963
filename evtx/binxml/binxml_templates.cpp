// Template instances, definitions, instance data and the per-chunk template
// table: each definition is decoded once per chunk and shared by the events
// of that chunk that use it.
#include <fmt/format.h>

#include <cstddef>
#include <cstring>

#include "evtx/binxml/binxml.h"
#include "evtx/binxml/chunk_tables.h"
#include "evtx/binxml/kept_definitions.h"
#include "evtx/binxml/value_category.h"
#include "evtx/binxml/values.h"
#include "evtx/core/small_copy.h"
#include "log/log.h"

namespace evtx {

std::string DescriptorText(const ValueDescriptor& d) {
  return fmt::format("Size: {} ValType: 0x{:02x} Unk: 0x{:02x}", d.Size, d.ValType, static_cast<uint8_t>(d.Unknown));
}

namespace {

// A fixed array of bytes is a run of single-byte reads: running short is the
// end of data however many bytes were there.
errors::Error ReadByteArray(encoding::MemReader& r, uint8_t* dst, int64_t n) {
  const int64_t avail = r.Remaining();
  if (avail >= n) return r.ReadBytes(dst, n);
  if (avail > 0) r.ReadBytes(dst, avail);
  return errors::EOFError();
}

// Reads the values from `i` on that take the quick way (ReadPlainValueAt),
// up to the first that does not or to `n`, and returns where it stopped.
// A loop of its own, so that it keeps the stream, the arrays and what it
// gathers in registers: in the loop that also takes the general way,
// around a call, they were kept in memory and read again for every value.
__attribute__((noinline)) int32_t ReadPlainRun(ValueRecord* slots, const ValueDescriptor* descs, const Element** values,
                                               uint8_t* categories, int32_t i, int32_t n, const uint8_t* data,
                                               int64_t size, int64_t* posAt, unsigned* metAt, unsigned* sizesAt) {
  int64_t pos = *posAt;
  unsigned met = *metAt;
  unsigned sizes = *sizesAt;
  for (; i < n; ++i) {
    const ValueDescriptor desc = descs[i];
    if (!ReadPlainValueAt(slots + i, desc, data, size, pos)) break;
    values[i] = slots + i;
    const auto c = static_cast<uint8_t>(kValueKindCategories[static_cast<size_t>(slots[i].vkind)]);
    categories[i] = c;
    met |= 1u << c;
    sizes |= desc.Size;
  }
  *posAt = pos;
  *metAt = met;
  *sizesAt = sizes;
  return i;
}

}  // namespace

errors::Error ParseTemplateDefinitionData(ParseContext& ctx, encoding::MemReader& r, TemplateDefinitionData* d) {
  d->home = ctx.cur;
  errors::Error err = r.Read(d->Unknown3);
  if (!err) err = ReadByteArray(r, d->ID, 16);
  if (!err) err = r.Read(d->Size);
  if (err) return err;
  if ((err = ParseFragmentHeader(r, &d->FragHeader))) return err;
  for (;;) {
    ParseResult res = Parse(ctx, r, nullptr, true);
    if (res.err) return res.err;
    if (res.element->kind == Kind::BinXMLEOF) {
      d->EOFToken = 0;
      return {};
    }
    d->Elements.PushBack(*ctx.cur, res.element);
  }
}

namespace {

// ParseTemplateInstanceData, inlined where every event's instances are
// read: a call level less for each.
__attribute__((always_inline)) inline errors::Error ReadInstanceData(ParseContext& ctx, encoding::MemReader& r,
                                                                     TemplateInstanceData* d) {
  if (errors::Error err = r.Read(d->NumValues)) return err;
  if (d->NumValues < 0) return errors::Error::New("Negative number of values in TemplateInstanceData");
  if (d->NumValues > 65536) return errors::Error::New("Too many values in TemplateInstanceData");
  const int32_t n = d->NumValues;
  // Room for every value's record at one allocation; the slot of a value
  // that takes the general way stays unused.
  ValueRecord* slots = nullptr;
  uint8_t* categories = nullptr;
  if (r.Remaining() >= 4 * int64_t{n}) {
    // All descriptors are there: copied at once (the record's layout is
    // theirs on this little-endian host, as the reader assumes), and every
    // value is read below, so neither array needs zeroing.
    static_assert(sizeof(ValueDescriptor) == 4 && offsetof(ValueDescriptor, ValType) == 2);
    // The four arrays of the values take one allocation: the records, the
    // pointers, the descriptors, then the categories, each aligned as the
    // one before leaves it.
    static_assert(alignof(ValueRecord) >= alignof(const Element*) && sizeof(ValueRecord) % alignof(const Element*) == 0);
    if (n > 0) {
      const auto count = static_cast<size_t>(n);
      auto* block = static_cast<unsigned char*>(ctx.cur->Alloc(
          count * (sizeof(ValueRecord) + sizeof(const Element*) + sizeof(ValueDescriptor) + 1), alignof(ValueRecord)));
      slots = reinterpret_cast<ValueRecord*>(block);
      d->Values = reinterpret_cast<const Element**>(block + count * sizeof(ValueRecord));
      d->ValDescs = reinterpret_cast<ValueDescriptor*>(block + count * (sizeof(ValueRecord) + sizeof(const Element*)));
      categories = block + count * (sizeof(ValueRecord) + sizeof(const Element*) + sizeof(ValueDescriptor));
      CopySmall(d->ValDescs, r.data() + r.Pos(), 4 * count);
    } else {
      d->ValDescs = nullptr;
      d->Values = nullptr;
    }
    r.SeekRel(4 * int64_t{n});
  } else {
    d->ValDescs = ctx.cur->NewArray<ValueDescriptor>(n);
    d->Values = ctx.cur->NewArray<const Element*>(n);
    for (int32_t i = 0; i < n; ++i) {
      ValueDescriptor& vd = d->ValDescs[i];
      errors::Error err = r.Read(vd.Size);
      if (!err) err = r.Read(vd.ValType);
      if (!err) err = r.Read(vd.Unknown);
      if (err) return err;
    }
    slots = ctx.cur->NewArrayToFill<ValueRecord>(n);
    categories = ctx.cur->NewArrayToFill<uint8_t>(n);
  }
  unsigned met = 0;
  bool large = false;
  // The sizes of the quick values ORed: at least kLargeValueBytes (a power
  // of two) exactly when one of them is.
  static_assert((kLargeValueBytes & (kLargeValueBytes - 1)) == 0);
  unsigned sizes = 0;
  // The result is the last value's error; the others are reported.
  errors::Error last;
  // The loop reads the stream and the arrays through locals: the records
  // written could otherwise be the reader's fields or the arrays'
  // pointers, read again from memory for every value.
  const uint8_t* const data = r.data();
  const int64_t size = r.size();
  int64_t pos = r.Pos();
  ValueDescriptor* const descs = d->ValDescs;
  const Element** const values = d->Values;
  for (int32_t i = 0; i < n; ++i) {
    i = ReadPlainRun(slots, descs, values, categories, i, n, data, size, &pos, &met, &sizes);
    if (i == n) break;
    r.Seek(pos);
    ParseResult v = ParseValueReader(ctx, descs[i], r);
    pos = r.Pos();
    values[i] = v.element;
    constexpr unsigned kEmbedded = 1u << static_cast<unsigned>(ValueCategory::Embedded);
    const bool embeddedBefore = (met & kEmbedded) != 0;
    NoteCategory(v.element, categories + i, &met, &large);
    if (!embeddedBefore && (met & kEmbedded) != 0) d->FirstEmbedded = i;
    if (v.err) {
      Errorf("{} : {}", DescriptorText(d->ValDescs[i]), v.err.message());
      DebugDontPanicf("{} : {}", DescriptorText(d->ValDescs[i]), v.err.message());
    }
    if (i == n - 1) last = std::move(v.err);
  }
  r.Seek(pos);
  d->Categories = categories;
  d->CategoriesMet = static_cast<uint8_t>(met);
  d->HasLargeValue = large || sizes >= kLargeValueBytes;
  // No error made at once, in one store, rather than moved in parts: the
  // caller reads it back whole.
  if (!last) return {};
  return last;
}

}  // namespace

errors::Error ParseTemplateInstanceData(ParseContext& ctx, encoding::MemReader& r, TemplateInstanceData* d) {
  return ReadInstanceData(ctx, r, d);
}

namespace {

// The definition offset of the instance header at the reader's position,
// which stays where it is, when the header may be cut short.
errors::Error PeekDataOffsetSlowly(encoding::MemReader& r, int32_t* dataOffset) {
  const int64_t p = r.Pos();
  r.Seek(p + 6);
  errors::Error err = r.Read(*dataOffset);
  r.Seek(p);
  return err;
}

// The same for every instance: the whole header is nearly always there.
__attribute__((always_inline)) inline errors::Error PeekDataOffset(encoding::MemReader& r, int32_t* dataOffset) {
  if (const uint8_t* p = r.Peek(10)) {
    std::memcpy(dataOffset, p + 6, 4);
    return {};
  }
  return PeekDataOffsetSlowly(r, dataOffset);
}

errors::Error ReadInstanceHeaderSlowly(encoding::MemReader& r, TemplateInstance* ti) {
  errors::Error err = r.Read(ti->Token);
  if (!err) err = r.Read(ti->DefHeader.Unknown1);
  if (!err) err = r.Read(ti->DefHeader.Unknown2);
  if (!err) err = r.Read(ti->DefHeader.DataOffset);
  return err;
}

// The same, the usual case (token, one byte, two 32-bit numbers all there)
// without a call.
__attribute__((always_inline)) inline errors::Error ReadInstanceHeader(encoding::MemReader& r, TemplateInstance* ti) {
  if (const uint8_t* p = r.Take(10)) {
    ti->Token = static_cast<int8_t>(p[0]);
    ti->DefHeader.Unknown1 = static_cast<int8_t>(p[1]);
    std::memcpy(&ti->DefHeader.Unknown2, p + 2, 4);
    std::memcpy(&ti->DefHeader.DataOffset, p + 6, 4);
    return {};
  }
  return ReadInstanceHeaderSlowly(r, ti);
}

// Decodes the definition at `off` again, into the chunk's arena, and keeps
// it for the chunk's later events; `r` stands where the first decoding
// ended. Returns the kept definition (none when it does not decode).
const TemplateDefinitionData* RememberDefinition(ParseContext& ctx, const encoding::MemReader& r, int32_t off) {
  ChunkTables& chunk = *ctx.home;
  if (const ChunkTables::DecodedDefinition* known = chunk.FindEmbedded(off)) return known->def;
  ParseContext keep = ctx;
  keep.cur = chunk.arena.get();
  encoding::MemReader again(r.data(), static_cast<size_t>(r.size()), off);
  auto* def = keep.cur->New<TemplateDefinitionData>();
  if (DecodeDefinitionKept(keep, again, def, chunk)) return nullptr;
  chunk.EmbeddedDefinitions.emplace(off, ChunkTables::DecodedDefinition{def, again.Pos()});
  return def;
}

}  // namespace

ParseResult ParseTemplateInstance(ParseContext& ctx, encoding::MemReader& r, ChunkTables* c) {
  if (c != nullptr) {
    int32_t dataOffset = 0;
    if (errors::Error err = PeekDataOffset(r, &dataOffset)) return {nullptr, std::move(err)};
    if (const TemplateDefinitionData* def = c->FindTemplate(dataOffset)) {
      auto* ti = ctx.cur->New<TemplateInstance>();
      ti->kind = Kind::TemplateInstance;
      if (errors::Error err = ReadInstanceHeader(r, ti)) return {nullptr, std::move(err)};
      ti->Definition = def;
      // The first event that used the definition carries it inline.
      if (r.Pos() == dataOffset) r.SeekRel(static_cast<int64_t>(def->Size) + 24);
      if (errors::Error err = ReadInstanceData(ctx, r, &ti->Data)) return {nullptr, std::move(err)};
      return {ti, {}};
    }
  }

  if (c == nullptr && ctx.home != nullptr) {
    int32_t dataOffset = 0;
    errors::Error err = PeekDataOffset(r, &dataOffset);
    if (const ChunkTables::DecodedDefinition* known = err ? nullptr : ctx.home->FindEmbedded(dataOffset)) {
      auto* ti = ctx.cur->New<TemplateInstance>();
      ti->kind = Kind::TemplateInstance;
      ti->Definition = known->def;
      if (errors::Error read = ReadInstanceHeader(r, ti)) {
        checkParsingError(read, r, ti);
        return {ti, std::move(read)};
      }
      if (r.Pos() == dataOffset) r.Seek(known->end);
      // Made in place, and no error made anew, in one store: moved in parts
      // and read back whole, the processor would wait for the parts.
      const errors::Error read = ReadInstanceData(ctx, r, &ti->Data);
      checkParsingError(read, r, ti);
      if (!read) return {ti, {}};
      return {ti, read};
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
    const int64_t p = r.Pos();
    const int32_t off = ti->DefHeader.DataOffset;
    if (p != off) err = r.Seek(off);
    if (!err) {
      err = c != nullptr ? DecodeDefinitionKept(ctx, r, def, *c) : ParseTemplateDefinitionData(ctx, r, def);
      if (!err && c == nullptr && ctx.home != nullptr) {
        // The kept copy (the same records) serves this event too, so that
        // the chunk's render plans already apply to it.
        if (const TemplateDefinitionData* kept = RememberDefinition(ctx, r, off)) ti->Definition = kept;
      }
      if (!err && p != off) r.Seek(p);
    }
  }
  ctx.cur = saved;
  if (!err) err = ParseTemplateInstanceData(ctx, r, &ti->Data);
  if (c != nullptr) c->TemplateTable.emplace(ti->DefHeader.DataOffset, def);
  checkParsingError(err, r, ti);
  return {ti, err};
}

}  // namespace evtx
