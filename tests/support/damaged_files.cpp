#include "tests/support/damaged_files.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "tests/support/events.h"

namespace evtxwriter {

namespace {

constexpr uint32_t kChunkDataOffset = FileBuilder::kHeaderBlockSize;

std::vector<EventSpec> Logons(size_t n) {
  EventSpec e;
  e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  e.eventId = 4624;
  e.data = {{"TargetUserName", Value::string("alice")}, {"LogonType", Value::uint32(3)}};
  return std::vector<EventSpec>(n, e);
}

// `chunks` chunks of `perChunk` events, record ids (and numbers) from `firstId` on.
std::vector<ChunkBuilder> LogonChunks(size_t chunks, size_t perChunk, uint64_t firstId) {
  EventStreamOptions opt;
  opt.maxEventsPerChunk = perChunk;
  opt.firstRecordId = firstId;
  opt.firstTimestamp = kDefaultStartTime + (firstId - 1) * kFileTimeSecond;
  return writeEventChunks(Logons(chunks * perChunk), opt).chunks;
}

std::vector<uint64_t> Ids(uint64_t from, uint64_t to, std::vector<uint64_t> except = {}) {
  std::vector<uint64_t> ids;
  for (uint64_t id = from; id <= to; ++id) {
    bool skip = false;
    for (uint64_t e : except) skip = skip || e == id;
    if (!skip) ids.push_back(id);
  }
  return ids;
}

std::string SteppedOver(uint32_t chunkOffset, uint32_t bytes) {
  char at[16];
  std::snprintf(at, sizeof at, "0x%08x", chunkOffset);
  return std::string("Chunk @ ") + at + ": " + std::to_string(bytes) + " bytes of damaged records stepped over";
}

// A chunk of ten events whose records are damaged by `damage`, which
// returns the bytes a reader steps over; in a file of its own.
DamagedFile DamagedRecords(std::string name, const std::function<uint32_t(ChunkBuilder&)>& damage,
                           std::vector<uint64_t> lost) {
  ChunkBuilder c = LogonChunks(1, 10, 1)[0];
  const uint32_t stepped = damage(c);
  DamagedFile d{std::move(name), {}, Ids(1, 10, std::move(lost)), {SteppedOver(kChunkDataOffset, stepped)}};
  d.file.addChunk(c);
  return d;
}

DamagedFile SeveralRecordValues() {
  // As CAPI2 logs write them: plain content embedded in a value, whose
  // attribute values are text and entity references one after another.
  std::vector<EventSpec> events = Logons(3);
  events[1].data.clear();
  events[1].userDataXml = [](BinXml& b) {
    b.openElement("URLCacheResponseInfo")
        .attribute("eTag")
        .entityRef("quot")
        .text("ea9ee7b1bc43d21:0")
        .entityRef("quot")
        .attribute("Note")
        .text("a ")
        .entityRef("amp")
        .text(" b ")
        .entityRef("lt")
        .text("c")
        .entityRef("gt")
        .closeEmpty();
    b.endOfStream();
  };
  DamagedFile d{"attribute-of-several-records.evtx", {}, Ids(1, 3), {}};
  d.file.addChunk(writeEventChunks(events).chunks[0]);
  return d;
}

}  // namespace

std::vector<DamagedFile> damagedFiles() {
  std::vector<DamagedFile> out;
  {
    auto chunks = LogonChunks(2, 10, 1);
    DamagedFile d{"dirty-header-claims-more-chunks.evtx", {}, Ids(1, 20),
                  {"Dirty file header claims 5 chunks, 2 found"}};
    d.file.addChunk(chunks[0]).addChunk(chunks[1]).setChunkCount(5).setDirty(true);
    out.push_back(std::move(d));
  }
  {
    // The header counts the first chunk only; the next slot is zeroed, and
    // the one after it holds the chunk of the earlier records.
    auto later = LogonChunks(1, 10, 11);
    auto earlier = LogonChunks(1, 10, 1);
    DamagedFile d{"chunk-after-zeroed-slot.evtx", {}, Ids(1, 20), {}};
    d.file.addChunk(later[0]).addChunkBytes(Bytes(ChunkBuilder::kChunkSize, 0)).addChunk(earlier[0]).setChunkCount(1);
    out.push_back(std::move(d));
  }
  out.push_back(DamagedRecords(
      "zeroed-record-header.evtx",
      [](ChunkBuilder& c) {
        c.zero(c.records()[4].offset, ChunkBuilder::kRecordHeaderSize);
        return c.records()[4].size;
      },
      {5}));
  out.push_back(DamagedRecords(
      "record-header-of-size-0.evtx",
      [](ChunkBuilder& c) {
        c.patchU32(c.records()[4].offset + 4, 0);
        return c.records()[4].size;
      },
      {5}));
  out.push_back(DamagedRecords(
      "wiped-from-inside-a-record.evtx",
      [](ChunkBuilder& c) {
        // From the middle of the fourth record to inside the sixth record's
        // header: the fourth no longer ends with its size, and holds a
        // record signature with a size that its bytes do not repeat.
        const RecordInfo& fourth = c.records()[3];
        const uint32_t from = fourth.offset + fourth.size / 2;
        const uint32_t to = c.records()[5].offset + 8;
        c.zero(from, to - from);
        c.patch(c.records()[4].offset + 16, Bytes{'*', '*', 0, 0, 64, 0, 0, 0});
        return c.records()[6].offset - fourth.offset;
      },
      {4, 5, 6}));
  out.push_back(SeveralRecordValues());
  return out;
}

}  // namespace evtxwriter
