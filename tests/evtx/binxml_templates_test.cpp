// Template instances: where the definition comes from (inline, the chunk's
// table, elsewhere in the chunk), the value count limits, and failing values.
#include <gtest/gtest.h>

#include "evtx/binxml/values.h"
#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

using evtxwriter::BinXml;
using evtxwriter::ChunkBuilder;
using evtxwriter::Guid;
using evtxwriter::Value;

const Guid kTemplate = Guid::mustParse("11111111-2222-3333-4444-555555555555");

// <R><A>%0</A><B>%1</B></R>
void Skeleton(BinXml& b) {
  // The substitution indexes and types must agree with Values(): index 0 is the 32-bit number
  // shown in A, index 1 the string shown in B.
  b.openElement("R").closeStart();
  b.openElement("A", 0).closeStart().substitution(0, evtxwriter::UInt32Type).endElement();
  b.openElement("B", 1).closeStart().substitution(1, evtxwriter::StringType).endElement();
  b.endElement();
}

std::vector<Value> Values(uint32_t a, const std::string& b) { return {Value::uint32(a), Value::string(b)}; }

std::string Expected(uint32_t a, const std::string& b) {
  // Numbers are rendered as JSON strings, so (7, "seven") gives {"R":{"A":"7","B":"seven"}}. The
  // text is inserted without escaping and must hold no quotes or backslashes.
  return R"({"R":{"A":")" + std::to_string(a) + R"(","B":")" + b + R"("}})";
}

// An event whose instance carries the definition inline (the first use in a
// chunk); returns the record offset and the definition offset.
std::pair<uint32_t, uint32_t> AddInline(ChunkBuilder& chunk, uint32_t a, const std::string& b) {
  BinXml body = chunk.newBody();
  body.fragmentHeader();
  // The returned position is relative to the chunk, not to the body, so it can serve other records
  // as a reference and the tests as the key into TemplateTable.
  const uint32_t def = body.templateInstance(kTemplate, Skeleton);
  body.instanceData(Values(a, b));
  body.endOfStream();
  // The optional is dereferenced unchecked, so the caller's chunk must still have room for the
  // record.
  return {*chunk.addRecord(body), def};
}

// An event whose instance only refers to the definition at `def`.
uint32_t AddReference(ChunkBuilder& chunk, uint32_t def, uint32_t a, const std::string& b) {
  BinXml body = chunk.newBody();
  body.fragmentHeader();
  // No definition bytes are written here; the instance data follows the reference directly. The
  // record that holds the definition must be in the same chunk.
  body.templateInstanceAt(def);
  body.instanceData(Values(a, b));
  body.endOfStream();
  return *chunk.addRecord(body);
}

TEST(TemplateCacheTest, InlineDefinitionNotInTheTableIsDecodedInPlaceAndStored) {
  ChunkBuilder builder;
  // Keeps the definition out of the chunk header's table, so the load leaves TemplateTable empty
  // and decoding has to find the definition itself.
  builder.setTablesFromCaches(false);
  auto [record, def] = AddInline(builder, 7, "seven");
  auto chunk = LoadChunk(builder);
  ASSERT_TRUE(chunk->TemplateTable.empty());
  EventDecoder decoder(*chunk);
  auto r = decoder.Decode(record);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.json, Expected(7, "seven"));
  ASSERT_EQ(chunk->TemplateTable.size(), 1u);
  // The key is the definition's chunk offset, the same number a later reference would carry.
  EXPECT_EQ(chunk->TemplateTable.count(static_cast<int32_t>(def)), 1u);
}

TEST(TemplateCacheTest, TableDefinitionSkipsTheInlineCopyByExactlyItsSizePlus24) {
  // The definition's size field claims four bytes more than its records,
  // and four filler bytes follow it: only a skip by the size lands on the
  // instance data.
  ChunkBuilder builder;
  BinXml body = builder.newBody();
  body.fragmentHeader();
  const uint32_t def = body.templateInstance(kTemplate, Skeleton);
  // Four bytes of a first field and the 16-byte identifier precede the size, which itself takes
  // four bytes; hence the 24 bytes that the size does not count.
  const uint32_t sizeField = def + 20;
  // Bytes() is indexed from the start of the body while the field position is relative to the
  // chunk, so the base is subtracted here. patchU32 below takes the chunk position as it is.
  const uint32_t size = evtxwriter::readU32(body.bytes(), sizeField - body.basePos());
  // A skip that ended at the last record would read this filler as the value count. As a signed
  // 32-bit number it is negative, so the parse would fail instead of reaching the values.
  body.rawU32(0xDEADBEEF).patchU32(sizeField, size + 4);
  body.instanceData(Values(1, "one"));
  body.endOfStream();
  const uint32_t first = *builder.addRecord(body);
  const uint32_t second = AddReference(builder, def, 2, "two");

  auto chunk = LoadChunk(builder);
  // The builder keeps its default tables here, so the definition is already parsed by LoadChunk,
  // before any event is decoded.
  ASSERT_EQ(chunk->TemplateTable.size(), 1u) << "listed in the chunk header";
  const TemplateDefinitionData* loaded = chunk->TemplateTable.at(static_cast<int32_t>(def));
  EXPECT_EQ(loaded->Size, static_cast<int32_t>(size + 4));

  EventDecoder decoder(*chunk);
  auto r1 = decoder.Decode(first);
  EXPECT_FALSE(r1.err) << r1.err.message();
  EXPECT_EQ(r1.json, Expected(1, "one"));
  auto r2 = decoder.Decode(second);
  EXPECT_FALSE(r2.err) << r2.err.message();
  EXPECT_EQ(r2.json, Expected(2, "two"));
  // Decoded once at load and shared by both events.
  EXPECT_EQ(chunk->TemplateTable.size(), 1u);
  // Comparing pointers, not contents, is what shows that neither event replaced the loaded
  // definition with a fresh copy.
  EXPECT_EQ(chunk->TemplateTable.at(static_cast<int32_t>(def)), loaded);
}

TEST(TemplateCacheTest, DefinitionElsewhereInTheChunkIsReadThereAndThePositionComesBack) {
  ChunkBuilder builder;
  builder.setTablesFromCaches(false);
  auto [first, def] = AddInline(builder, 1, "one");
  // Both later records hold only the definition's offset, which points back into the first record.
  // Right behind that definition lie the values 1 and "one", so a reader that failed to return to
  // its own record would pick up the first event's values.
  const uint32_t second = AddReference(builder, def, 2, "two");
  const uint32_t third = AddReference(builder, def, 3, "three");
  auto chunk = LoadChunk(builder);
  EventDecoder decoder(*chunk);

  // The later event comes first: its definition is not in the table yet.
  auto r2 = decoder.Decode(second);
  EXPECT_FALSE(r2.err) << r2.err.message();
  EXPECT_EQ(r2.json, Expected(2, "two"));
  ASSERT_EQ(chunk->TemplateTable.size(), 1u);
  const TemplateDefinitionData* stored = chunk->TemplateTable.at(static_cast<int32_t>(def));

  // Now the first event finds it in the table and skips its inline copy.
  auto r1 = decoder.Decode(first);
  EXPECT_FALSE(r1.err) << r1.err.message();
  EXPECT_EQ(r1.json, Expected(1, "one"));
  auto r3 = decoder.Decode(third);
  EXPECT_EQ(r3.json, Expected(3, "three"));
  EXPECT_EQ(chunk->TemplateTable.size(), 1u);
  // The entry stored while decoding the second event must survive the first event, which carries
  // its own inline copy.
  EXPECT_EQ(chunk->TemplateTable.at(static_cast<int32_t>(def)), stored);
}

TEST(TemplateCacheTest, EveryEventOfAChunkComesThroughTheEventStream) {
  ChunkBuilder builder;
  builder.setTablesFromCaches(false);
  auto [first, def] = AddInline(builder, 1, "one");
  AddReference(builder, def, 2, "two");
  AddReference(builder, def, 3, "three");
  auto chunk = LoadChunk(builder);
  // This goes through the chunk's own event stream instead of EventDecoder. The loop below ends
  // when Recv yields nothing more, and the comparison also fixes the order: events must arrive in
  // record order.
  auto events = Chunk::Events(chunk);
  std::vector<std::string> got;
  while (auto m = events->Recv()) got.push_back(ToJSON(**m));
  EXPECT_EQ(got, (std::vector<std::string>{Expected(1, "one"), Expected(2, "two"), Expected(3, "three")}));
}

TEST(TemplateCacheTest, BrokenDefinitionFailsAtEveryLevelAndIsStoredAllTheSame) {
  ChunkBuilder builder;
  builder.setTablesFromCaches(false);
  BinXml body = builder.newBody();
  body.fragmentHeader();
  const uint32_t def = body.templateInstance(kTemplate, Skeleton);
  // Offset 24 is the first byte after the definition's fixed fields. The token 0x0f becomes 0xff
  // while the size and everything behind it stay intact.
  body.patchU8(def + 24, 0xff);  // the definition's fragment header token
  body.instanceData(Values(1, "one"));
  body.endOfStream();
  const uint32_t record = *builder.addRecord(body);
  auto chunk = LoadChunk(builder);
  EventDecoder decoder(*chunk);
  // Created after the chunk is loaded, so the counts below cover the decoding alone.
  LogCapture log(logging::LError);
  auto r = decoder.Decode(record);
  EXPECT_EQ(r.err.message(), "Bad fragment header token (0xff) instead of 0x0f");
  // The same failure is reported twice under different prefixes: once as a PANIC entry naming the
  // template instance, once as an ERROR entry for the event. Counting with the prefix keeps the
  // two apart.
  EXPECT_EQ(log.Count("PANIC - Bad fragment header token (0xff) instead of 0x0f: parsing *evtx.TemplateInstance"), 1u)
      << log.Text();
  EXPECT_EQ(log.Count("ERROR - Bad fragment header token (0xff) instead of 0x0f"), 1u) << "the event's own report";
  // Presence in the table is thus no proof that a definition parsed without error.
  EXPECT_EQ(chunk->TemplateTable.count(static_cast<int32_t>(def)), 1u);
}

TEST(TemplateCacheTest, ErrorsOnTheCachedPathReachTheLogOnlyThroughTheFragment) {
  ChunkBuilder builder;
  BinXml body = builder.newBody();
  body.fragmentHeader();
  const uint32_t def = body.templateInstance(kTemplate, Skeleton);
  // These four bytes sit where the instance data starts, so they are read as a count of -1. The
  // definition itself comes from the table, as the assertion after loading makes sure.
  body.rawU32(0xFFFFFFFF);  // a negative value count
  body.endOfStream();
  const uint32_t record = *builder.addRecord(body);
  auto chunk = LoadChunk(builder);
  ASSERT_EQ(chunk->TemplateTable.count(static_cast<int32_t>(def)), 1u);
  EventDecoder decoder(*chunk);
  const std::string message = "Negative number of values in TemplateInstanceData";
  {
    // The inner block ends this capture before the next one starts, so the second capture saves
    // the original level and not this one.
    LogCapture log(logging::LInfo);
    auto r = decoder.Decode(record);
    EXPECT_EQ(r.err.message(), message);
    // Comparing the whole list also shows that no other entry is written at this level.
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"ERROR - " + message});
  }
  LogCapture log(logging::LDebug);
  decoder.Decode(record);
  // The debug level adds an entry with the parse position. The chunk address 0x00001000 in it is
  // the default file offset of LoadChunk.
  EXPECT_EQ(log.Count(message + ": parsing *evtx.Fragment (chunk @ 0x00001000 reader @ 0x"), 1u) << log.Text();
}

TEST(TemplateDefinitionTest, CutShort) {
  struct Case {
    size_t keep;
    std::string err;
  } cases[] = {
      {2, "unexpected EOF"},   // inside the first field
      {9, "EOF"},              // inside the identifier, a run of single bytes
      {22, "unexpected EOF"},  // inside the size
      {25, "EOF"},             // inside the fragment header
  };
  // With a base of 0, Place adds no padding, so indexes into the bytes match the writer's
  // positions.
  BinXml b(0);
  b.templateInstance(kTemplate, Skeleton);
  const Bytes whole = Place(b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    // The definition starts 10 bytes into the instance, so each slice begins there. Keeping 22
    // bytes leaves 4 + 16 for the first field and the identifier plus two of the size's four
    // bytes, a partial read; keeping 25 leaves only the first byte of the fragment header, and the
    // next read finds nothing.
    Stream s(Bytes(whole.begin() + 10, whole.begin() + 10 + static_cast<std::ptrdiff_t>(c.keep)));
    TemplateDefinitionData d;
    EXPECT_EQ(ParseTemplateDefinitionData(s.ctx(), s.reader(), &d).message(), c.err);
    // Even a failed read uses up the bytes that were left, so the position ends at the cut.
    EXPECT_EQ(s.Pos(), static_cast<int64_t>(c.keep));
  }
}

TEST(TemplateCacheTest, AnInstanceWithARefusedValueCountConvertsWithoutValues) {
  ChunkBuilder builder;
  builder.setTablesFromCaches(false);
  BinXml body = builder.newBody();
  body.fragmentHeader();
  body.templateInstance(kTemplate, Skeleton);
  // One more than the accepted maximum of 65536. Nothing else of the instance data needs to be
  // written, because the count is refused before a descriptor is read.
  body.rawU32(65537);
  body.endOfStream();
  const uint32_t record = *builder.addRecord(body);
  auto chunk = LoadChunk(builder);
  EventDecoder decoder(*chunk);
  LogCapture log(logging::LError);
  auto r = decoder.Decode(record);
  EXPECT_EQ(r.err.message(), "Too many values in TemplateInstanceData");
  EXPECT_EQ(r.json, R"({"R":{"A":null,"B":null}})") << "converted, then dropped by the event stream";
  // Each of the two substitutions finds no value, logs once and renders as null.
  EXPECT_EQ(log.Count("ERROR - Index out of range"), 2u) << log.Text();
}

// --- instance data ---

Bytes InstanceData(int32_t count, size_t descriptors) {
  Bytes b;
  evtxwriter::putU32(b, static_cast<uint32_t>(count));
  // Each descriptor takes four bytes: a 16-bit size, the type byte and one more byte. As the sizes
  // are 0, no value data has to follow.
  b.resize(b.size() + 4 * descriptors, 0);  // null values of size 0
  return b;
}

TEST(InstanceDataTest, ValueCountLimits) {
  struct Case {
    int32_t count;
    size_t descriptors;
    std::string err;
  } cases[] = {
      {0, 0, ""},
      {65536, 65536, ""},
      {65537, 65537, "Too many values in TemplateInstanceData"},
      {-1, 0, "Negative number of values in TemplateInstanceData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Stream s(InstanceData(c.count, c.descriptors));
    TemplateInstanceData d;
    errors::Error err = ParseTemplateInstanceData(s.ctx(), s.reader(), &d);
    EXPECT_EQ(err.message(), c.err);
    // The count is stored before it is checked, so after an error NumValues can be -1 or 65537 and
    // must not be used as the number of entries in Values.
    EXPECT_EQ(d.NumValues, c.count);
    if (c.err.empty()) {
      EXPECT_EQ(s.Pos(), static_cast<int64_t>(s.data().size()));
      // Null values get a record too, so an accepted count never leaves an empty pointer.
      for (int32_t i = 0; i < c.count; ++i) ASSERT_NE(d.Values[i], nullptr) << i;
    } else {
      // Only the four bytes of the count itself have been consumed.
      EXPECT_EQ(s.Pos(), 4) << "no descriptor is read";
    }
  }
}

TEST(InstanceDataTest, DescriptorsCutShort) {
  // Descriptors are read field by field: a cut inside the 16-bit size is a
  // partial read, a cut between fields the end of data.
  for (size_t extra : {0, 1, 2, 3}) {
    // The count promises three descriptors but just one is complete, so the data runs out in the
    // second. With 0 extra bytes its size is missing, with 1 the size is halved, with 2 the type
    // is missing and with 3 the last byte.
    Bytes b = InstanceData(3, 1);
    b.resize(b.size() + extra, 0);
    Stream s(b);
    TemplateInstanceData d;
    errors::Error err = ParseTemplateInstanceData(s.ctx(), s.reader(), &d);
    EXPECT_EQ(err.message(), extra == 1 ? "unexpected EOF" : "EOF") << extra;
    EXPECT_EQ(s.Pos(), static_cast<int64_t>(b.size()));
  }
}

// Instance data of three values whose second value fails: an array of
// 16-bit numbers with an odd size, which consumes nothing.
Bytes ThreeValues(const Value& third) {
  BinXml b(0);
  // The descriptor claims 3 bytes, not a multiple of 2, while no data is written for it. The third
  // value's bytes therefore directly follow the four bytes of the first value.
  b.instanceData({Value::uint32(7), Value::raw(0x86, {}).withDescriptorSize(3), third});
  return Place(b);
}

TEST(InstanceDataTest, AFailingValueIsLoggedAndTheNextOneReadFromWhereItStopped) {
  Stream s(ThreeValues(Value::uint8(9)));
  {
    LogCapture log(logging::LInfo);
    TemplateInstanceData d;
    errors::Error err = ParseTemplateInstanceData(s.ctx(), s.reader(), &d);
    // The second value's failure is logged but not returned, because the third value succeeds
    // after it.
    EXPECT_FALSE(err) << err.message();
    ASSERT_EQ(d.NumValues, 3);
    EXPECT_EQ(TypeLabel(d.Values[0]), "*evtx.ValueUInt32");
    EXPECT_EQ(TypeLabel(d.Values[1]), "*evtx.ValueArrayUInt16");
    ASSERT_EQ(TypeLabel(d.Values[2]), "*evtx.ValueUInt8");
    // Getting 9 shows that the failed array did not move the reader by its claimed 3 bytes.
    EXPECT_EQ(static_cast<const ValueRecord*>(d.Values[2])->u, 9u);
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"ERROR - Size: 3 ValType: 0x86 Unk: 0x00 : Bad size data"});
  }
  LogCapture log(logging::LDebug);
  // The first parse left the reader at the end, so it has to be rewound to parse the same bytes
  // again.
  s.reader().Seek(0);
  TemplateInstanceData d;
  ParseTemplateInstanceData(s.ctx(), s.reader(), &d);
  EXPECT_EQ(log.Count("Size: 3 ValType: 0x86 Unk: 0x00 : Bad size data"), 2u) << "and again with the stack";
}

TEST(InstanceDataTest, TheLastValueDecidesTheOutcome) {
  // A single byte is no whole 16-bit character, so the third value fails as well as the second.
  Stream s(ThreeValues(Value::raw(evtxwriter::StringType, {'x'})));
  LogCapture log(logging::LInfo);
  TemplateInstanceData d;
  errors::Error err = ParseTemplateInstanceData(s.ctx(), s.reader(), &d);
  EXPECT_EQ(err.message(), "Not initialized slice");
  // Both failures are logged, yet the returned error is the one of the third value. The second
  // value's "Bad size data" appears only in the log.
  EXPECT_EQ(log.Count("ERROR - Size: "), 2u);
}

TEST(InstanceDataTest, AFailedSecondValueDoesNotDropTheEvent) {
  auto r = DecodeBody([](BinXml& b) {
    TemplateBody(b,
                 [](BinXml& d) {
                   d.openElement("R").closeStart();
                   d.openElement("A").closeStart().substitution(0, evtxwriter::UInt32Type).endElement();
                   // The substitution names the same array type as the value, so the null in B
                   // comes from the failed value and not from a type mismatch.
                   d.openElement("B").closeStart().substitution(1, 0x86).endElement();
                   d.openElement("C").closeStart().substitution(2, evtxwriter::UInt8Type).endElement();
                   d.endElement();
                 },
                 {Value::uint32(7), Value::raw(0x86, {}).withDescriptorSize(3), Value::uint8(9)});
  });
  EXPECT_FALSE(r.err) << r.err.message();
  // The failed value costs only its own element: A before it and C after it keep their values, and
  // the event reports no error.
  EXPECT_EQ(r.json, R"({"R":{"A":"7","B":null,"C":"9"}})");
}

}  // namespace
}  // namespace evtx::testing
