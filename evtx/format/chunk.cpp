// Chunk headers, string and template tables, and record offsets.
#include "evtx/format/chunk.h"

#include <cstring>

#include "encoding/quote.h"
#include "evtx/binxml/kept_definitions.h"
#include "evtx/core/settings.h"
#include "evtx/format/event.h"
#include "log/log.h"

namespace evtx {

void DecodeChunkHeader(const uint8_t* p, ChunkHeader* h) {
  std::memcpy(h->Magic, p, 8);
  std::memcpy(&h->NumFirstRecLog, p + 8, 8);
  std::memcpy(&h->NumLastRecLog, p + 16, 8);
  std::memcpy(&h->FirstEventRecID, p + 24, 8);
  std::memcpy(&h->LastEventRecID, p + 32, 8);
  std::memcpy(&h->SizeHeader, p + 40, 4);
  std::memcpy(&h->OffsetLastRec, p + 44, 4);
  std::memcpy(&h->Freespace, p + 48, 4);
  std::memcpy(&h->CheckSum, p + 52, 4);
}

void Chunk::ParseChunkHeader(encoding::MemReader& r) {
  uint8_t buf[56] = {};
  r.ReadBytes(buf, 56);
  DecodeChunkHeader(buf, &Header);
}

errors::Error ChunkHeader::Validate() const {
  if (std::memcmp(Magic, "ElfChnk\0", 8) != 0) {
    return errors::Error::New("Invalid chunk magic: " +
                              encoding::QuoteText(std::string_view(reinterpret_cast<const char*>(Magic), 8)));
  }
  if (SizeHeader != 128) {
    return errors::Error::New(fmt::format("Invalid chunk header size: {} instead of 128", SizeHeader));
  }
  if (OffsetLastRec >= 65536) return errors::Error::New("Last event offset exceed size of chunk");
  return {};
}

// The names the string table lists are read as every record reads its
// names, at their offsets, so a table is only checked here: that it can be
// read, or the error it gives.
namespace {

errors::Error CheckStringAt(encoding::MemReader& r, int64_t offset) {
  const int64_t pos = r.Pos();
  errors::Error err = r.Seek(offset);
  if (!err) err = CheckName(r);
  r.Seek(pos);
  return err;
}

}  // namespace

errors::Error Chunk::ParseStringTable(encoding::MemReader& r) {
  int32_t offset = 0;
  for (int i = 0; i < sizeStringBucket; ++i) {
    r.Read(offset);  // a failed read keeps the previous slot's value
    if (offset <= 0) continue;
    errors::Error err = CheckStringAt(r, offset);
    if (err && !ModeCarving) return err;
  }
  return {};
}

errors::Error Chunk::ParseTemplateTable(encoding::MemReader& r) {
  ParseContext ctx;
  ctx.chunkArena = arena.get();
  ctx.cur = arena.get();
  for (int i = 0; i < sizeTemplateBucket; ++i) {
    int32_t offset = 0;
    if (errors::Error err = r.Read(offset)) {
      DebugDontPanic(err);
      return err;
    }
    if (offset <= 0) continue;
    const int64_t pos = r.Pos();
    auto* def = arena->New<TemplateDefinitionData>();
    errors::Error err = r.Seek(offset);
    if (!err) err = DecodeDefinitionKept(ctx, r, def, *this);
    if (err) {
      DebugDontPanic(err);
      return err;
    }
    TemplateTable[offset] = def;
    r.Seek(pos);
  }
  return {};
}

namespace {

// Whether the record of `size` bytes at `at` ends with its size repeated, as
// every record is written. Only damage checks it: a record before which or
// behind which the bytes are damaged is trusted only when its end confirms
// its size.
bool SizeRepeated(const ChunkBytes& data, int64_t at, int32_t size) {
  const int64_t tail = at + size - 4;
  if (size < 4 || tail + 4 > static_cast<int64_t>(data.size())) return false;
  int32_t repeated;
  std::memcpy(&repeated, data.data() + tail, 4);
  return repeated == size;
}

}  // namespace

errors::Error Chunk::ParseEventOffsets(encoding::MemReader& r) {
  EventOffsets.clear();
  Unconfirmed.clear();
  DamagedBytes = 0;
  int64_t cur = r.Pos();
  EventOffsets.push_back(static_cast<int32_t>(cur));
  bool stepped = false;  // damaged bytes were stepped over since the last record
  while (cur <= Header.OffsetLastRec) {
    if (!stepped && cur >= 0 && cur + EventHeaderSize <= static_cast<int64_t>(Data.size())) {
      // The usual record, right after the one before: its signature and
      // size read in place.
      EventHeader h;
      std::memcpy(h.Magic, Data.data() + cur, 4);
      std::memcpy(&h.Size, Data.data() + cur + 4, 4);
      if (h.Valid()) {
        cur += h.Size;
        EventOffsets.push_back(static_cast<int32_t>(cur));
        continue;
      }
    }
    r.Seek(cur);
    EventHeader h;
    if (errors::Error err = DecodeEventHeader(r, &h)) {
      // Damage that runs into the end of the chunk ends the list: the
      // records before it are kept.
      if (stepped) {
        DamagedBytes += static_cast<int32_t>(static_cast<int64_t>(Data.size()) - cur);
        if (!ModeCarving) return {};
      }
      DebugDontPanic(err);
      return err;
    }
    // Among damaged bytes a record header is taken only when the record's
    // end confirms it: the signature and a size alone turn up by chance.
    const bool valid = h.Valid() && (!stepped || SizeRepeated(Data, cur, h.Size));
    if (!valid) {
      if (!stepped && EventOffsets.size() >= 2) {
        // The damage may have begun inside the record before, if its end
        // does not repeat its size: records may stand inside what it
        // claims, so the search starts right after its first byte. Its
        // own body may be damage too (see Unconfirmed).
        const int32_t before = EventOffsets[EventOffsets.size() - 2];
        if (!SizeRepeated(Data, before, static_cast<int32_t>(cur - before))) {
          Unconfirmed.push_back(before);
          EventOffsets.pop_back();
          cur = before;
        }
      }
      ++cur;
      ++DamagedBytes;
      stepped = true;
      continue;
    }
    // A record found behind damaged bytes is listed too, so that it is read.
    if (stepped && EventOffsets.back() != cur) EventOffsets.push_back(static_cast<int32_t>(cur));
    stepped = false;
    cur += h.Size;
    EventOffsets.push_back(static_cast<int32_t>(cur));
  }
  return {};
}

errors::Error ParseChunkTables(Chunk& c, bool ignoreStringTableError) {
  encoding::MemReader r(c.Data.data(), c.Data.size());
  if (errors::Error err = r.Seek(c.Header.SizeHeader)) return err;
  errors::Error err = c.ParseStringTable(r);
  if (err && !ignoreStringTableError) return err;
  if ((err = c.ParseTemplateTable(r))) return err;
  return c.ParseEventOffsets(r);
}

}  // namespace evtx
