/*
 * Builds event logs in memory with false counts, extreme sizes or extreme nesting: record bodies
 * go into a chunk builder, chunks into a file builder, and build() yields the bytes. A body is
 * begun with newBody() on its own chunk and added before the next one is begun, because its
 * positions count from that chunk's start. Raw writes and patches supply the false counts and
 * sizes that real values would not give. AllHostileFiles runs the builders with fixed arguments
 * and names the results.
 */
#include "tests/hostile/hostile_files.h"

#include <functional>
#include <string>

#include "tests/support/evtx_writer.h"

namespace hostile {

using evtxwriter::BinXml;
using evtxwriter::Bytes;
using evtxwriter::ChunkBuilder;
using evtxwriter::FileBuilder;
using evtxwriter::Guid;
using evtxwriter::Value;

namespace {

// Chunks reuse this id for different definitions, as the two in ManyValues do, so a reader that
// kept templates by id across chunks would mix them up.
const Guid kTemplateId = Guid::mustParse("0badf00d-1234-5678-9abc-def012345678");

// One ordinary event, so that every file also holds something to deliver.
void AddOrdinaryEvent(ChunkBuilder& chunk) {
  evtxwriter::EventSpec e;
  e.eventId = 4624;
  // The tests recognise this event by "TargetUserName":"alice" in the JSON, so name and value must
  // change there too.
  e.data = {{"TargetUserName", Value::string("alice")}};
  evtxwriter::addEvent(chunk, e);
}

}  // namespace

Bytes ClaimsMaxChunks(bool dirty) {
  ChunkBuilder chunk;
  AddOrdinaryEvent(chunk);
  FileBuilder file;
  file.addChunk(chunk).setChunkCount(0xffff).setDirty(dirty);
  return file.build();
}

Bytes AmplifiedEvents(int chunks, int recordsPerChunk) {
  // A record nests six instances: its own, then level(4) down to level(0). Each repeats its one
  // value 100 times, so full expansion would give 100^6, or 10^12, leaf texts, while the record
  // stores each level once.
  constexpr int kChildren = 100;
  constexpr int kLevels = 4;
  // The longest text that still counts as a single record when converted.
  const std::string kLeaf(31, 'x');
  FileBuilder file;
  uint64_t nextId = 1;
  for (int c = 0; c < chunks; ++c) {
    ChunkBuilder chunk;
    chunk.setNextRecordId(nextId);
    uint32_t def = 0;
    // The value of one level: an instance of the same template whose value
    // is the next level.
    std::function<Value(int)> level = [&](int n) -> Value {
      // n is copied because the callback may run after this call of level() has returned. def is
      // read by reference, so level() is of use only after the first record has set it.
      return Value::binXmlAt([&, n](BinXml& b) {
        b.fragmentHeader();
        b.templateInstanceAt(def);
        b.instanceData({n > 0 ? level(n - 1) : Value::string(kLeaf)});
        b.endOfStream();
      });
    };
    BinXml first = chunk.newBody();
    first.fragmentHeader();
    def = first.templateInstance(kTemplateId, [](BinXml& d) {
      d.openElement("N").closeStart();
      for (int i = 0; i < kChildren; ++i) d.openElement("C").closeStart().substitution(0, evtxwriter::BinXmlType).endElement();
      d.endElement();
    });
    first.instanceData({level(kLevels)});
    first.endOfStream();
    chunk.addRecord(first);
    // Counting starts at 1 because the first record, which carries the template definition, is
    // already in. With 0 the loop runs until addRecord refuses a record; with 1 it does not run at
    // all.
    for (int r = 1; recordsPerChunk == 0 || r < recordsPerChunk; ++r) {
      BinXml b = chunk.newBody();
      b.fragmentHeader();
      b.templateInstanceAt(def);
      b.instanceData({level(kLevels)});
      b.endOfStream();
      if (!chunk.addRecord(b)) break;
    }
    nextId = chunk.nextRecordId();
    file.addChunk(chunk);
  }
  // A sound chunk after them keeps all its events.
  ChunkBuilder last;
  last.setNextRecordId(nextId);
  AddOrdinaryEvent(last);
  file.addChunk(last);
  return file.build();
}

Bytes ManyValues() {
  FileBuilder file;
  {
    // 65536 values claimed: descriptors up to the end of the chunk.
    ChunkBuilder chunk;
    AddOrdinaryEvent(chunk);
    BinXml b = chunk.newBody();
    b.fragmentHeader();
    b.templateInstance(kTemplateId, [](BinXml& d) {
      d.openElement("A").closeStart().substitution(0, evtxwriter::UInt32Type).endElement();
    });
    // The count is written raw because instanceData is given real values. A 64 KiB chunk has room
    // for fewer than 16384 descriptors of four bytes, a quarter of the claim.
    b.rawU32(65536);
    while (b.pos() + 4 <= ChunkBuilder::kChunkSize - 16) b.rawU16(4).rawU8(evtxwriter::UInt32Type).rawU8(0);
    // The body ends fewer than 20 bytes before the chunk's end, so padding to a wider boundary
    // might not fit.
    evtxwriter::RecordOptions unpadded;
    unpadded.alignment = 1;
    chunk.addRecord(b.bytes(), unpadded);
    file.addChunk(chunk);
  }
  {
    // As many four-byte values as fit, every one substituted.
    ChunkBuilder chunk;
    BinXml b = chunk.newBody();
    b.fragmentHeader();
    constexpr uint16_t kValues = 3000;
    b.templateInstance(kTemplateId, [](BinXml& d) {
      d.openElement("A").closeStart();
      for (uint16_t i = 0; i < kValues; ++i) d.substitution(i, evtxwriter::UInt32Type);
      d.endElement();
    });
    std::vector<Value> values;
    // Value i belongs to substitution i, so the text reads 0123456789101112 and so on, and a
    // mixed-up index would show.
    for (uint16_t i = 0; i < kValues; ++i) values.push_back(Value::uint32(i));
    b.instanceData(values);
    b.endOfStream();
    chunk.addRecord(b);
    file.addChunk(chunk);
  }
  return file.build();
}

Bytes DeepNesting() {
  FileBuilder file;
  {
    // Embedded fragments nested 4000 deep.
    ChunkBuilder chunk;
    AddOrdinaryEvent(chunk);
    Bytes nested;
    for (int i = 0; i < 4000; ++i) nested.insert(nested.end(), {0x0f, 0x01, 0x01, 0x00});
    nested.push_back(0x00);
    BinXml b = chunk.newBody();
    b.fragmentHeader();
    b.templateInstance(kTemplateId, [](BinXml& d) {
      d.openElement("A").closeStart().substitution(0, evtxwriter::BinXmlType).endElement();
    });
    b.instanceData({Value::binXml(nested)});
    b.endOfStream();
    chunk.addRecord(b);
    file.addChunk(chunk);
  }
  {
    // Elements nested as deep as a chunk allows, names shared.
    ChunkBuilder chunk;
    chunk.setNameMode(evtxwriter::NameMode::Cache);
    BinXml b = chunk.newBody();
    b.fragmentHeader();
    int depth = 0;
    b.templateInstance(kTemplateId, [&](BinXml& d) {
      // The end tags are written after this loop, so the condition holds back 16 bytes for each
      // level besides a fixed 2000. Depth is counted to close exactly as many elements as were
      // opened.
      while (d.pos() + 16 * (depth + 1) < ChunkBuilder::kChunkSize - 2000) {
        d.openElement("E").closeStart();
        ++depth;
      }
      for (int i = 0; i < depth; ++i) d.endElement();
    });
    b.instanceData({});
    b.endOfStream();
    chunk.addRecord(b);
    file.addChunk(chunk);
  }
  return file.build();
}

Bytes ExtremeSizes() {
  FileBuilder file;
  {
    // Every string table slot points at a name whose size wraps.
    ChunkBuilder chunk;
    AddOrdinaryEvent(chunk);
    for (size_t slot = 0; slot < 64; ++slot) chunk.setStringSlot(slot, 600);
    Bytes c = chunk.build();
    // Patched after build(), once the name's bytes exist. 0xffff UTF-16 units are 131070 bytes,
    // more than 16 bits can express and more than a chunk holds.
    evtxwriter::patchU16(c, 600 + 6, 0xffff);
    file.addChunkBytes(c);
  }
  {
    // A 10000-character element name, an 8000-unit text, a 10000-unit
    // string value, and a text whose size runs past the chunk.
    ChunkBuilder chunk;
    BinXml b = chunk.newBody();
    b.fragmentHeader();
    b.templateInstance(kTemplateId, [](BinXml& d) {
      d.openElement(std::string(10000, 'n')).closeStart();
      d.text(std::string(8000, 't'));
      d.openElement("S").closeStart().substitution(0, evtxwriter::StringType).endElement();
      d.endElement();
    });
    b.instanceData({Value::string(std::string(10000, 's'))});
    b.endOfStream();
    chunk.addRecord(b);
    BinXml cut = chunk.newBody();
    // The text announces 0x7fff units, 65534 bytes, and the body stops right after the count, with
    // neither text nor end tags.
    cut.fragmentHeader().openElement("A").closeStart().rawU8(0x05).rawU8(0x01).rawU16(0x7fff);
    chunk.addRecord(cut);
    file.addChunk(chunk);
  }
  return file.build();
}

// Each call builds all the files anew and holds them in memory together. AmplifiedEvents adds its
// ordinary chunk to those asked for, so (4, 0) gives 5 chunks and (64, 1) gives 65.
std::vector<HostileFile> AllHostileFiles() {
  return {
      {"claims-max-chunks.evtx", ClaimsMaxChunks(false)},
      {"claims-max-chunks-dirty.evtx", ClaimsMaxChunks(true)},
      {"amplified-events.evtx", AmplifiedEvents(4, 0)},
      {"amplified-one-per-chunk.evtx", AmplifiedEvents(64, 1)},
      {"many-values.evtx", ManyValues()},
      {"deep-nesting.evtx", DeepNesting()},
      {"extreme-sizes.evtx", ExtremeSizes()},
  };
}

}  // namespace hostile
