// Byte layouts written by the Binary XML builder.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/binxml.h"
#include "tests/writer/hex.h"

namespace evtxwriter {
namespace {

using testing::hex;
using testing::slice;
using testing::toHex;

// Reads at a chunk offset of a builder's buffer.
uint32_t u32At(const BinXml& b, uint32_t chunkOffset) { return readU32(b.bytes(), chunkOffset - b.basePos()); }
uint16_t u16At(const BinXml& b, uint32_t chunkOffset) { return readU16(b.bytes(), chunkOffset - b.basePos()); }
uint8_t u8At(const BinXml& b, uint32_t chunkOffset) { return b.bytes().at(chunkOffset - b.basePos()); }

// "Event" as a name record: link, hash 0x0cba, 5 units, the units, zero unit.
constexpr const char* kEventName = "ba0c 0500 4500 7600 6500 6e00 7400 0000";

TEST(BinXmlTest, ElementWithInlineName) {
  BinXml b(0x200);
  b.openElement("Event").closeEmpty();
  // Token, data size (everything after the size field up to the closing
  // token), name offset pointing right behind itself, name, 0x03.
  EXPECT_EQ(toHex(b.bytes()), toHex(hex(std::string("01 19000000 09020000 00000000 ") + kEventName + " 03")));
  EXPECT_EQ(b.lastNameOffset(), 0x209u);
  EXPECT_EQ(b.names().find(u"Event"), 0x209u);
  EXPECT_EQ(b.names().slots()[0x0cba % 64], 0x209u);
}

TEST(BinXmlTest, ElementInTemplateDefinitionCarriesDependencyId) {
  BinXml b(0x200);
  b.setDependencyIds(true).openElement("Event", 3).closeEmpty();
  // The inline name now starts at offset 11; the data size is unchanged.
  EXPECT_EQ(toHex(b.bytes()),
            toHex(hex(std::string("01 0300 19000000 0b020000 00000000 ") + kEventName + " 03")));
}

TEST(BinXmlTest, RepeatedNameIsReferencedInCacheModeAndChainedInInlineMode) {
  BinXml cached(0x200);
  cached.setNameMode(NameMode::Cache);
  cached.openElement("Event").closeEmpty().openElement("Event").closeEmpty();
  // The second element points back at the first name record.
  EXPECT_EQ(toHex(slice(cached.bytes(), 30, 100)), toHex(hex("01 05000000 09020000 03")));

  BinXml inlined(0x200);
  inlined.openElement("Event").closeEmpty().openElement("Event").closeEmpty();
  // The second record is written again; its link field names the bucket's
  // previous newest name.
  EXPECT_EQ(toHex(slice(inlined.bytes(), 30, 100)),
            toHex(hex(std::string("01 19000000 27020000 09020000 ") + kEventName + " 03")));
  EXPECT_EQ(inlined.names().slots()[0x0cba % 64], 0x227u);
}

TEST(BinXmlTest, NamesOfOneBucketAreChained) {
  // "Task" (hash 0x7b45) and "ThreadID" (0x3985) share bucket 5.
  BinXml b(0x1000);
  b.openElement("Task").closeEmpty();
  const uint32_t task = b.lastNameOffset();
  b.openElement("ThreadID").closeEmpty();
  const uint32_t thread = b.lastNameOffset();
  EXPECT_EQ(u32At(b, task), 0u);
  EXPECT_EQ(u32At(b, thread), task);
  EXPECT_EQ(u16At(b, thread + 4), 0x3985);
  EXPECT_EQ(b.names().slots()[5], thread);
}

TEST(BinXmlTest, ElementWithNameAtGivenOffset) {
  BinXml b(0x200);
  b.openElementAt(0x1234).closeEmpty();
  EXPECT_EQ(toHex(b.bytes()), toHex(hex("01 05000000 34120000 03")));
  EXPECT_EQ(b.lastNameOffset(), 0x1234u);
}

TEST(BinXmlTest, AttributeListTokensAndSizes) {
  BinXml b(0);
  b.openElement("A")
      .attribute("x")
      .text("1")
      .attribute("y")
      .text("2")
      .attribute("z")
      .substitution(0, UInt32Type)
      .closeStart()
      .text("t")
      .endElement();
  // 0: token, 1: size, 5: name offset, 9: name "A" (12 bytes), 21: list
  // size, 25/48/71: attributes (token, offset, 12-byte name, value), 92:
  // close start, 93: text, 99: end element.
  ASSERT_EQ(b.size(), 100u);
  EXPECT_EQ(u8At(b, 0), 0x41);
  EXPECT_EQ(u32At(b, 1), 95u);
  EXPECT_EQ(u32At(b, 21), 92u - 25u);
  EXPECT_EQ(u8At(b, 25), 0x46);
  EXPECT_EQ(u32At(b, 26), 30u);
  EXPECT_EQ(u8At(b, 48), 0x46);
  EXPECT_EQ(u8At(b, 71), 0x06);
  EXPECT_EQ(toHex(slice(b.bytes(), 88, 4)), toHex(hex("0d 0000 08")));
  EXPECT_EQ(u8At(b, 92), 0x02);
  EXPECT_EQ(u8At(b, 99), 0x04);
}

TEST(BinXmlTest, SingleAttributeIsLastAndNestedSizesCoverChildren) {
  BinXml b(0);
  b.setNameMode(NameMode::Cache);
  b.openElement("A").attribute("k").text("v").closeStart();
  b.openElement("B").closeEmpty();
  b.openElement("B").closeStart().text("w").endElement();
  b.endElement();
  EXPECT_EQ(u8At(b, 0), 0x41);
  EXPECT_EQ(u8At(b, 25), 0x06);
  EXPECT_EQ(u32At(b, 1), b.size() - 5);
  EXPECT_EQ(b.openElements(), 0u);
}

TEST(BinXmlTest, SmallRecords) {
  struct Case {
    const char* label;
    std::function<void(BinXml&)> write;
    const char* bytes;
  };
  const Case cases[] = {
      {"fragment header", [](BinXml& b) { b.fragmentHeader(); }, "0f 01 01 00"},
      {"fragment header fields", [](BinXml& b) { b.fragmentHeader(2, 3, 4); }, "0f 02 03 04"},
      {"text", [](BinXml& b) { b.text("ab"); }, "05 01 0200 6100 6200"},
      {"empty text", [](BinXml& b) { b.text(""); }, "05 01 0000"},
      {"char ref", [](BinXml& b) { b.charRef(0x41); }, "08 4100"},
      {"entity ref inline", [](BinXml& b) { b.entityRef("lt"); },
       "09 05010000 00000000 081b 0200 6c00 7400 0000"},
      {"entity ref at offset", [](BinXml& b) { b.entityRefAt(0x40); }, "09 40000000"},
      {"normal substitution", [](BinXml& b) { b.substitution(2, UInt32Type); }, "0d 0200 08"},
      {"optional substitution", [](BinXml& b) { b.optionalSubstitution(0x102, BinXmlType); }, "0e 0201 21"},
      {"end of stream", [](BinXml& b) { b.endOfStream(); }, "00"},
      {"lone close tokens", [](BinXml& b) { b.closeStart().closeEmpty().endElement(); }, "02 03 04"},
      {"raw", [](BinXml& b) { b.rawU8(1).rawU16(0x0302).rawU32(0x07060504).rawU64(8); },
       "01 0203 04050607 0800000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BinXml b(0x100);
    c.write(b);
    EXPECT_EQ(toHex(b.bytes()), toHex(hex(c.bytes)));
  }
}

TEST(BinXmlTest, PatchWritesAtChunkOffsets) {
  BinXml b(0x300);
  b.rawU32(0).rawU32(0);
  b.patchU16(0x302, 0xBEEF).patchU8(0x304, 0x7F).patchU32(0x306, 0x11223344);
  EXPECT_EQ(toHex(b.bytes()), toHex(hex("0000 efbe 7f 00 44332211")));
}

const Guid kTemplate = Guid::mustParse("11223344-5566-7788-99AA-BBCCDDEEFF00");

void smallSkeleton(BinXml& d) { d.openElement("E").closeStart().substitution(0, StringType).endElement(); }

TEST(BinXmlTest, InlineTemplateDefinitionLayout) {
  BinXml b(0x200);
  b.fragmentHeader();
  const uint32_t def = b.templateInstance(kTemplate, smallSkeleton);
  b.instanceData({Value::string("hi")}).endOfStream();

  // Instance header at 0x204: token, unknown1, unknown2 (first GUID group),
  // definition offset right behind it.
  EXPECT_EQ(def, 0x20Eu);
  EXPECT_EQ(toHex(slice(b.bytes(), 4, 10)), toHex(hex("0c 01 44332211 0e020000")));
  // Definition: next-template offset, GUID, size of the rest.
  EXPECT_EQ(u32At(b, def), 0u);
  EXPECT_EQ(toHex(slice(b.bytes(), def + 4 - 0x200, 16)), toHex(kTemplate.bytes));
  const uint32_t size = u32At(b, def + 20);
  EXPECT_EQ(size, 34u);
  EXPECT_EQ(toHex(slice(b.bytes(), def + 24 - 0x200, 4)), toHex(hex("0f 01 01 00")));
  // Elements of the skeleton carry dependency ids; the definition ends with 0x00.
  EXPECT_EQ(toHex(slice(b.bytes(), def + 28 - 0x200, 3)), toHex(hex("01 ffff")));
  EXPECT_EQ(u8At(b, def + 24 + size - 1), 0x00);
  // Instance data: count, descriptor (size 4, string), the value, then 0x00.
  EXPECT_EQ(toHex(slice(b.bytes(), def + 24 + size - 0x200, 100)),
            toHex(hex("01000000 0400 01 00 6800 6900 00")));
  EXPECT_FALSE(b.dependencyIds());
  EXPECT_EQ(b.templates().find(kTemplate), def);
}

TEST(BinXmlTest, ReferencedTemplateIsOnlyTheInstanceHeader) {
  BinXml first(0x200);
  first.setNameMode(NameMode::Cache);
  first.fragmentHeader();
  const uint32_t def = first.templateInstanceCached(kTemplate, smallSkeleton);
  first.instanceData({Value::string("hi")}).endOfStream();

  BinXml second(0x400, &first.names(), &first.templates());
  second.setNameMode(NameMode::Cache);
  second.fragmentHeader();
  EXPECT_EQ(second.templateInstanceCached(kTemplate, smallSkeleton), def);
  second.instanceData({Value::string("hi")}).endOfStream();

  const uint32_t definitionBytes = 24 + u32At(first, def + 20);
  EXPECT_EQ(second.size() + definitionBytes, first.size());
  EXPECT_EQ(toHex(slice(second.bytes(), 4, 14)), toHex(hex("0c 01 44332211 0e020000 01000000")));
}

TEST(BinXmlTest, TemplateOptionsOverrideHeaderFields) {
  BinXml b(0);
  TemplateOptions o;
  o.unknown1 = 9;
  o.unknown2 = 0xAABBCCDD;
  o.dataOffset = 0x777;
  o.nextTemplateOffset = 0x555;
  o.definitionSize = 3;
  const uint32_t def = b.templateInstance(kTemplate, smallSkeleton, o);
  EXPECT_EQ(def, 10u);
  EXPECT_EQ(toHex(slice(b.bytes(), 0, 14)), toHex(hex("0c 09 ddccbbaa 77070000 55050000")));
  EXPECT_EQ(u32At(b, def + 20), 3u);

  BinXml r(0);
  r.templateInstanceAt(0x999, o);
  EXPECT_EQ(toHex(r.bytes()), toHex(hex("0c 09 ddccbbaa 77070000")));
}

TEST(BinXmlTest, DefinitionsOfOneBucketAreChained) {
  const Guid a = Guid::mustParse("00000001-0000-0000-0000-000000000000");
  const Guid b = Guid::mustParse("00000021-0000-0000-0000-000000000000");  // also bucket 1
  BinXml x(0x200);
  const uint32_t defA = x.templateInstance(a, smallSkeleton);
  x.instanceData({Value::string("a")});
  const uint32_t defB = x.templateInstance(b, smallSkeleton);
  EXPECT_EQ(u32At(x, defA), 0u);
  EXPECT_EQ(u32At(x, defB), defA);
  EXPECT_EQ(x.templates().slots()[1], defB);
  EXPECT_EQ(x.templates().guidAt(defA), a);
}

TEST(BinXmlTest, EmbeddedValueIsBuiltAtItsOwnOffset) {
  BinXml b(0x200);
  b.setNameMode(NameMode::Cache);
  b.instanceData({Value::uint8(7), Value::binXmlAt([](BinXml& e) {
                    e.fragmentHeader().openElement("U").closeStart().text("x").endElement().endOfStream();
                  })});
  // Count, two descriptors, the u8 at 0x20c, the embedded value from 0x20d.
  const uint32_t embedded = 0x20D;
  EXPECT_EQ(toHex(slice(b.bytes(), 0, 8)), toHex(hex("02000000 0100 04 00")));
  EXPECT_EQ(u16At(b, 0x208), b.size() - (embedded - 0x200));
  EXPECT_EQ(u8At(b, 0x20A), 0x21);
  EXPECT_EQ(u8At(b, 0x20C), 7);
  // No dependency id in an embedded element; its inline name offset is the
  // chunk offset right behind the field, and the name joins the chunk cache.
  EXPECT_EQ(u8At(b, embedded + 4), 0x01);
  EXPECT_EQ(u32At(b, embedded + 9), embedded + 13);
  EXPECT_EQ(b.names().find(u"U"), embedded + 13);
}

}  // namespace
}  // namespace evtxwriter
