// Usual events: one template per shape, inline once per chunk, referenced
// afterwards; chunks filled until full.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/events.h"
#include "tests/writer/hex.h"

namespace evtxwriter {
namespace {

using testing::slice;
using testing::toHex;

// The id is passed as a value and is not part of the template, so logon() and logon(4625) share
// one template. Tests that need a second template must change something else, such as the channel.
EventSpec logon(uint16_t eventId = 4624) {
  EventSpec e;
  e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  e.eventId = eventId;
  e.keywords = 0x8020000000000000ULL;
  // Other tests address these entries by position: index 1 must stay a string and index 2 a
  // uint32, or their changes to names and types no longer test what they say.
  e.data = {{"SubjectUserSid", Value::sid(Sid::mustParse("S-1-5-18"))},
            {"TargetUserName", Value::string("alice")},
            {"LogonType", Value::uint32(3)}};
  return e;
}

// Chunk offset of the definition an event record's template instance uses.
uint32_t definitionOffsetOf(const Bytes& chunk, uint32_t record) {
  // The record header takes 24 bytes, then come a 4-byte fragment header and the template instance
  // starting with token 0c. The definition offset is the last 4 bytes of the 10-byte instance
  // header, hence + 4 + 6 below. EXPECT is used because ASSERT cannot return from a function with
  // a result.
  const uint32_t body = record + 24;
  EXPECT_EQ(toHex(slice(chunk, body, 5)), "0f 01 01 00 0c");
  return readU32(chunk, body + 4 + 6);
}

TEST(EventsTest, TemplateIsInlineOnceThenReferenced) {
  ChunkBuilder c;
  const EventSpec e = logon();
  const uint32_t first = *addEvent(c, e);
  const uint32_t second = *addEvent(c, logon(4625));
  const Bytes chunk = c.build();

  const uint32_t def = definitionOffsetOf(chunk, first);
  EXPECT_EQ(def, first + 24 + 4 + 10);  // right behind the instance header
  EXPECT_EQ(definitionOffsetOf(chunk, second), def);
  // The second instance's values follow its 10-byte header directly.
  EXPECT_EQ(readU32(chunk, second + 24 + 4 + 10), kFirstDataIndex + e.data.size());
  EXPECT_EQ(toHex(slice(chunk, def + 4, 16)), toHex(templateId(e).bytes));
  // The chunk header holds 32 template buckets of 4 bytes from offset 384, picked by the first
  // GUID field modulo 32. With a single template its bucket must point straight at the definition.
  EXPECT_EQ(readU32(chunk, 384 + 4 * (templateId(e).data1() % 32)), def);
  // Both records carry values of equal size, so the difference is the inline definition: its data,
  // whose size is stored at +20, plus the 24 bytes in front of that data.
  EXPECT_GT(c.records()[0].size, c.records()[1].size + readU32(chunk, def + 20));
  EXPECT_EQ(c.templates().size(), 1u);
}

TEST(EventsTest, ShapeDecidesTheTemplate) {
  const EventSpec base = logon();
  // Values do not change the shape.
  EventSpec sameShape = logon(4634);
  sameShape.computer = "OTHER";
  sameShape.userSid = Sid::mustParse("S-1-5-19");
  sameShape.qualifiers = 5;
  // A missing GUID must not change the template either: an unset field keeps its place among the
  // values, as the NullType checks in the next test show for qualifiers and activity id.
  sameShape.providerGuid.reset();
  sameShape.recordId = 9;
  sameShape.data[1].value = Value::string("bob");
  EXPECT_EQ(templateId(sameShape), templateId(base));
  // Literal parts and Data names and types do.
  EventSpec otherChannel = base;
  otherChannel.channel = "System";
  EventSpec otherProvider = base;
  otherProvider.provider = "Service Control Manager";
  EventSpec otherName = base;
  otherName.data[2].name = "LogonKind";
  EventSpec otherType = base;
  // The number is still 3; only the type differs, and that alone must give another template.
  otherType.data[2].value = Value::uint16(3);
  EventSpec withUserData = base;
  withUserData.userData = UserData{"R", "urn:x", {}};
  for (const EventSpec* other : {&otherChannel, &otherProvider, &otherName, &otherType, &withUserData}) {
    EXPECT_NE(templateId(*other), templateId(base));
  }

  // The matching shape is added last, so its lookup has to find the first definition although
  // another one was written in between.
  ChunkBuilder c;
  ASSERT_TRUE(addEvent(c, base));
  ASSERT_TRUE(addEvent(c, otherChannel));
  ASSERT_TRUE(addEvent(c, sameShape));
  const Bytes chunk = c.build();
  EXPECT_EQ(c.templates().size(), 2u);
  EXPECT_NE(definitionOffsetOf(chunk, c.records()[1].offset), definitionOffsetOf(chunk, c.records()[0].offset));
  EXPECT_EQ(definitionOffsetOf(chunk, c.records()[2].offset), definitionOffsetOf(chunk, c.records()[0].offset));
}

TEST(EventsTest, ValuesFollowTheSystemOrder) {
  EventSpec e = logon();
  e.userSid = Sid::mustParse("S-1-5-18");
  e.userData = UserData{"R", "urn:x", {{"F", Value::uint8(1)}}};
  // The spec sets neither record id nor time, so 42 and the epoch can only come from these two
  // arguments.
  const std::vector<Value> v = eventValues(e, 42, kUnixEpochFileTime);
  // Three data values are followed by one value for the whole UserData, however many fields it
  // has.
  ASSERT_EQ(v.size(), kFirstDataIndex + 3u + 1u);
  EXPECT_EQ(v[kProviderGuidIndex].type, GuidType);
  // Unset qualifiers still occupy their slot as a null. Without it the fixed indexes after this
  // one would shift.
  EXPECT_EQ(v[kQualifiersIndex].type, NullType);
  EXPECT_EQ(v[kEventIdIndex].data, Value::uint16(4624).data);
  EXPECT_EQ(v[kKeywordsIndex].type, HexInt64Type);
  EXPECT_EQ(v[kTimeCreatedIndex].data, Value::fileTime(kUnixEpochFileTime).data);
  EXPECT_EQ(v[kEventRecordIdIndex].data, Value::uint64(42).data);
  EXPECT_EQ(v[kActivityIdIndex].type, NullType);
  EXPECT_EQ(v[kComputerIndex].data, Value::string("WKS-01").data);
  EXPECT_EQ(v[kUserSidIndex].type, SidType);
  EXPECT_EQ(v[kFirstDataIndex + 2].data, Value::uint32(3).data);
  // UserData contains offsets counted from the start of the chunk, so its bytes can only be made
  // once its position is known. That is why buildAt has to be set.
  EXPECT_EQ(v.back().type, BinXmlType);
  EXPECT_TRUE(v.back().buildAt);
}

TEST(EventsTest, RecordIdsAndTimesAreAutomaticUnlessGiven) {
  ChunkBuilder c;
  c.setNextRecordId(10).setNextTimestamp(kUnixEpochFileTime);
  EventSpec given = logon();
  given.recordId = 500;
  given.timeCreated = kDefaultStartTime;
  ASSERT_TRUE(addEvent(c, logon()));
  ASSERT_TRUE(addEvent(c, given));
  ASSERT_TRUE(addEvent(c, logon()));
  ASSERT_EQ(c.records().size(), 3u);
  EXPECT_EQ(c.records()[0].id, 10u);
  EXPECT_EQ(c.records()[0].timestamp, kUnixEpochFileTime);
  EXPECT_EQ(c.records()[1].id, 500u);
  EXPECT_EQ(c.records()[1].timestamp, kDefaultStartTime);
  // Given values also move the counters: the third event gets 501 rather than 11 or 12, and a time
  // one second after the given one.
  EXPECT_EQ(c.records()[2].id, 501u);
  EXPECT_EQ(c.records()[2].timestamp, kDefaultStartTime + kFileTimeSecond);
}

TEST(EventsTest, UserDataIsEmbeddedFragmentWithItsOwnTemplate) {
  EventSpec e = logon();
  // Without Data entries the UserData value sits exactly at kFirstDataIndex, which fixes the count
  // checked below.
  e.data.clear();
  e.userData = UserData{"LogFileCleared", "urn:x", {{"SubjectUserName", Value::string("admin")}}};
  ChunkBuilder c;
  const uint32_t at = *addEvent(c, e);
  const Bytes chunk = c.build();
  EXPECT_EQ(c.templates().size(), 2u);

  // The UserData value is the last one; find it behind the descriptors.
  const uint32_t data = definitionOffsetOf(chunk, at) + 24 + readU32(chunk, definitionOffsetOf(chunk, at) + 20);
  // This first record holds the definition inline, so its value count follows the definition's
  // 24-byte header and data.
  const uint32_t count = readU32(chunk, data);
  ASSERT_EQ(count, kFirstDataIndex + 1u);
  // Each descriptor takes 4 bytes: a 16-bit size, a type byte at +2 and one more byte. Adding the
  // sizes of all values but the last gives the start of the UserData.
  uint32_t value = data + 4 + 4 * count;
  for (uint32_t i = 0; i + 1 < count; ++i) value += readU16(chunk, data + 4 + 4 * i);
  EXPECT_EQ(chunk[data + 4 + 4 * (count - 1) + 2], BinXmlType);
  EXPECT_EQ(toHex(slice(chunk, value, 5)), "0f 01 01 00 0c");
  const uint32_t inner = readU32(chunk, value + 4 + 6);
  // The inner offset is relative to the chunk, not to the value, and points right behind the inner
  // instance header.
  EXPECT_EQ(inner, value + 4 + 10);
  Guid innerId;
  std::copy_n(chunk.begin() + inner + 4, 16, innerId.bytes.begin());
  EXPECT_EQ(c.templates().find(innerId), inner);
}

TEST(EventsTest, NamesAreSharedAcrossDefinitionsInCacheMode) {
  EventSpec other = logon();
  // Another channel forces a second definition, which is where a name can be either shared or
  // repeated.
  other.channel = "System";
  for (NameMode mode : {NameMode::Cache, NameMode::Inline}) {
    SCOPED_TRACE(mode == NameMode::Cache ? "cache" : "inline");
    ChunkBuilder c;
    c.setNameMode(mode);
    ASSERT_TRUE(addEvent(c, logon()));
    ASSERT_TRUE(addEvent(c, other));
    const Bytes chunk = c.build();
    // The second definition's Event element: token, dependency id, size, name offset.
    const uint32_t element = definitionOffsetOf(chunk, c.records()[1].offset) + 28;
    ASSERT_EQ(chunk[element], 0x41);
    const uint32_t nameOffset = readU32(chunk, element + 7);
    // The element header takes 1 + 2 + 4 + 4 = 11 bytes. An inline name starts right after it,
    // while a cached one points back to the copy already in the chunk.
    EXPECT_EQ(nameOffset, mode == NameMode::Cache ? *c.names().find(u"Event") : element + 11);
  }
}

TEST(EventsTest, EventsFillAsManyChunksAsNeeded) {
  const std::vector<EventSpec> events(300, logon());
  const EventChunks out = writeEventChunks(events);
  ASSERT_EQ(out.error, "");
  ASSERT_GT(out.chunks.size(), 1u);
  uint64_t nextId = 1;
  for (const ChunkBuilder& c : out.chunks) {
    const Bytes chunk = c.build();
    ASSERT_FALSE(c.records().empty());
    // Each chunk defines the template in its first record and reuses it.
    const uint32_t def = definitionOffsetOf(chunk, c.records().front().offset);
    EXPECT_EQ(def, c.records().front().offset + 24 + 14);
    EXPECT_EQ(definitionOffsetOf(chunk, c.records().back().offset), def);
    for (const RecordInfo& r : c.records()) EXPECT_EQ(r.id, nextId++);
    // Full: one more record of the same kind would not fit.
    if (&c != &out.chunks.back()) {
      // The last record only refers to the template, so its size is what one more event would
      // need. The final chunk is exempt because the events may simply run out.
      EXPECT_LT(c.freeBytes(), c.records().back().size);
    }
  }
  EXPECT_EQ(nextId, 301u);
}

TEST(EventsTest, ChunkLimitAndStartValues) {
  const std::vector<EventSpec> events(20, logon());
  EventStreamOptions o;
  o.maxEventsPerChunk = 7;
  o.firstRecordId = 1000;
  o.firstTimestamp = kUnixEpochFileTime;
  o.timestampStep = 5;
  const EventFile out = writeEventFile(events, o);
  ASSERT_EQ(out.error, "");
  const Bytes file = out.file.build();
  // Twenty events at seven per chunk give 7, 7 and 6. The third chunk therefore starts with event
  // index 14: id 1000 + 14 = 1014 and time step 14 * 5.
  ASSERT_EQ(out.file.chunkCount(), 3u);
  EXPECT_EQ(readU64(file, 24), 1020u);  // next record id
  const uint32_t third = 4096 + 2 * 65536;
  EXPECT_EQ(readU64(file, third + 24), 1014u);  // first record id of the third chunk
  EXPECT_EQ(readU64(file, third + 32), 1019u);
  EXPECT_EQ(readU64(file, third + 512 + 16), kUnixEpochFileTime + 14 * 5);
}

TEST(EventsTest, EventThatDoesNotFitLeavesNoTrace) {
  EventSpec huge = logon();
  // Each value fits a 16-bit size, but together they exceed the 65536 bytes of a chunk, so the
  // event cannot fit even in an empty one.
  huge.data = {{"A", Value::binary(Bytes(40000, 1))}, {"B", Value::binary(Bytes(40000, 2))}};
  const EventChunks out = writeEventChunks(std::vector<EventSpec>{logon(), huge});
  // Events are numbered from zero, so this names the second one. The chunk built before the
  // failure is kept, and no empty chunk follows it.
  EXPECT_EQ(out.error, "event 1 does not fit in an empty chunk");
  ASSERT_EQ(out.chunks.size(), 1u);
  EXPECT_EQ(out.chunks[0].records().size(), 1u);

  ChunkBuilder c;
  // This leaves less than 1024 bytes, too few for an event that brings its own definition.
  ASSERT_TRUE(c.addRecord(Bytes(64000, 0)));
  EXPECT_FALSE(addEvent(c, logon()));
  // Names and templates noted during the failed attempt must be dropped again, or later events
  // would refer to offsets where nothing was written.
  EXPECT_EQ(c.names().size(), 0u);
  EXPECT_EQ(c.templates().size(), 0u);
  EXPECT_EQ(c.records().size(), 1u);
}

}  // namespace
}  // namespace evtxwriter
