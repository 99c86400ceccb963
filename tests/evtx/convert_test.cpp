// Conversion of decoded bodies into the event map, checked through the JSON
// text of whole events: the usual event shape, the lifting rules for named
// elements and their collisions, content and attribute handling, embedded
// Binary XML values and nested templates.
#include "evtx/render/convert.h"

#include <gtest/gtest.h>

#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

using evtxwriter::BinXml;
using evtxwriter::DataItem;
using evtxwriter::EventSpec;
using evtxwriter::Guid;
using evtxwriter::Sid;
using evtxwriter::Value;
namespace vt = evtxwriter;

using Skeleton = std::function<void(BinXml&)>;

// <name>%index</name>
void ValueElement(BinXml& b, std::string_view name, uint16_t index, uint8_t type) {
  // The index points into the value list passed along with the skeleton, and the type is the one
  // the template declares, which the value need not share: several cases put a null at an index
  // declared as a string. In element content such a null shows up as JSON null, not as a missing
  // key.
  b.openElement(name).closeStart().substitution(index, type).endElement();
}

// --- the usual event ---

void SecurityEventSkeleton(BinXml& b) {
  // The substitution numbers 0 to 16 in this skeleton are positions in SecurityEventValues, so
  // adding, dropping or moving one means changing both functions together. The xmlns written here
  // sits on the top element and is therefore absent from the expected JSON.
  b.openElement("Event").attribute("xmlns").text(vt::kEventNamespace).closeStart();
  b.openElement("System").closeStart();
  // Name alone would make the element disappear into a key called after the provider. Value 0 is a
  // real Guid, so a second attribute survives and the element stays a map under "Provider".
  b.openElement("Provider")
      .attribute("Name")
      .text("Microsoft-Windows-Security-Auditing")
      .attribute("Guid")
      .substitution(0, vt::GuidType)
      .closeEmpty();
  ValueElement(b, "EventID", 1, vt::UInt16Type);
  ValueElement(b, "Version", 2, vt::UInt8Type);
  ValueElement(b, "Level", 3, vt::UInt8Type);
  ValueElement(b, "Opcode", 4, vt::UInt8Type);
  ValueElement(b, "Task", 5, vt::UInt16Type);
  ValueElement(b, "Keywords", 6, vt::HexInt64Type);
  b.openElement("TimeCreated").attribute("SystemTime").substitution(7, vt::FileTimeType).closeEmpty();
  ValueElement(b, "EventRecordID", 8, vt::UInt64Type);
  // Value 9 is null, which drops the attribute. No attribute and no content remain, so the
  // expected result is an empty map, not null.
  b.openElement("Correlation").attribute("ActivityID").optionalSubstitution(9, vt::GuidType).closeEmpty();
  b.openElement("Execution")
      .attribute("ProcessID")
      .substitution(10, vt::UInt32Type)
      .attribute("ThreadID")
      .substitution(11, vt::UInt32Type)
      .closeEmpty();
  b.openElement("Channel").closeStart().text("Security").endElement();
  ValueElement(b, "Computer", 12, vt::StringType);
  b.openElement("Security").attribute("UserID").substitution(13, vt::SidType).closeEmpty();
  b.endElement();  // System
  b.openElement("EventData").closeStart();
  // Name is the only attribute here, so its text becomes the key and the content becomes the
  // value: "SubjectUserSid" instead of "Data". The Data elements after it follow the same path,
  // which keeps them from colliding under one key.
  b.openElement("Data")
      .attribute("Name")
      .text("SubjectUserSid")
      .closeStart()
      .substitution(14, vt::SidType)
      .endElement();
  b.openElement("Data").attribute("Name").text("LogonType").closeStart().substitution(15, vt::UInt32Type).endElement();
  b.openElement("Data")
      .attribute("Name")
      .text("Reason")
      .closeStart()
      .optionalSubstitution(16, vt::StringType)
      .endElement();
  // This differs from Reason just above: an element with no content at all gives "", while one
  // whose content is a null value gives null.
  b.openElement("Data").attribute("Name").text("Comment").closeEmpty();
  b.endElement();  // EventData
  b.endElement();  // Event
}

// The order is the contract: entry n fills substitution n of SecurityEventSkeleton, 17 entries for
// 0 to 16. The nulls at 9 and 16 feed the two optional substitutions, ActivityID and Reason.
std::vector<Value> SecurityEventValues() {
  return {
      Value::guid(Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D")),
      Value::uint16(4624),
      Value::uint8(2),
      Value::uint8(0),
      Value::uint8(0),
      Value::uint16(12544),
      Value::hexInt64(0x8020000000000000ULL),
      Value::fileTime(vt::kDefaultStartTime + 1234567),
      Value::uint64(42),
      Value::null(),
      Value::uint32(500),
      Value::uint32(600),
      Value::string("WKS-01"),
      Value::sid(Sid::mustParse("S-1-5-18")),
      Value::sid(Sid::mustParse("S-1-5-21-1-2-3-1001")),
      Value::uint32(2),
      Value::null(),
  };
}

TEST(EventShapeTest, WorkedExample) {
  auto r = DecodeBody([](BinXml& b) { TemplateBody(b, SecurityEventSkeleton, SecurityEventValues()); });
  ASSERT_FALSE(r.err) << r.err.message();
  // Keys come out sorted, not in the order the skeleton writes them, so EventData precedes System.
  // Single numbers are written as JSON strings, for example "4624" for the uint16.
  EXPECT_EQ(
      r.json,
      R"({"Event":{"EventData":{"Comment":"","LogonType":"2","Reason":null,"SubjectUserSid":"S-1-5-21-1-2-3-1001"},)"
      R"("System":{"Channel":"Security","Computer":"WKS-01","Correlation":{},"EventID":"4624","EventRecordID":"42",)"
      R"("Execution":{"ProcessID":"500","ThreadID":"600"},"Keywords":"0x8020000000000000","Level":"0",)"
      R"("Opcode":"0","Provider":{"Guid":"54849625-5478-4994-A5BA-3E3B0328C30D",)"
      R"("Name":"Microsoft-Windows-Security-Auditing"},"Security":{"UserID":"S-1-5-18"},"Task":"12544",)"
      R"("TimeCreated":{"SystemTime":"2024-01-01T00:00:00.1234567Z"},"Version":"2"}}})");
  // The accessors must give numbers back although the JSON shows the same entries as strings.
  ASSERT_TRUE(r.map);
  EXPECT_EQ(r.map->EventID(), 4624);
  EXPECT_EQ(r.map->Channel(), "Security");
  EXPECT_EQ(r.map->EventRecordID(), 42);
  // File times count units of 100 ns, so the 1234567 added to the start time is 0.1234567 s, or
  // 123456700 ns, after 1704067200, which is 2024-01-01T00:00:00Z.
  EXPECT_EQ(r.map->TimeCreated(), (UTCTime{1704067200, 123456700}));
}

// An event written the way the writer writes usual events.
EventDecoder::Result DecodeEvent(const EventSpec& event) {
  // Builder, chunk and decoder are all locals, and callers read the result after they are gone, so
  // nothing in it may depend on them. EXPECT_TRUE does not stop the function; value_or(0) keeps an
  // empty offset from being dereferenced after that failure.
  evtxwriter::ChunkBuilder builder;
  const auto at = evtxwriter::addEvent(builder, event);
  EXPECT_TRUE(at.has_value());
  auto chunk = LoadChunk(builder);
  EventDecoder decoder(*chunk);
  return decoder.Decode(at.value_or(0));
}

// A path that is not there yields a string starting with "missing: " instead of a crash, so a
// comparison prints the reason, and a test can also assert that an entry is absent by expecting
// that string.
std::string JSONAt(const SableMap& m, std::string_view path) {
  errors::Error err;
  const SableElement* e = m.Get(Path(path), &err);
  if (e == nullptr) return "missing: " + err.message();
  std::string out;
  AppendJSON(out, *e);
  return out;
}

// Qualifiers is an attribute of EventID. With a value it forces a map, and the number moves to the
// "Value" key; without one the element collapses to its text. EventID() has to return 7036 for
// both shapes.
TEST(EventShapeTest, EventIDWithQualifiersBecomesAMapUnlessTheyAreNull) {
  EventSpec event;
  event.channel = "System";
  event.provider = "Service Control Manager";
  event.eventId = 7036;
  event.qualifiers = 16384;
  auto r = DecodeEvent(event);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(JSONAt(*r.map, "Event/System/EventID"), R"({"Qualifiers":"16384","Value":"7036"})");
  EXPECT_EQ(r.map->EventID(), 7036);

  event.qualifiers.reset();
  r = DecodeEvent(event);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(JSONAt(*r.map, "Event/System/EventID"), R"("7036")");
  EXPECT_EQ(r.map->EventID(), 7036);
  // The provider has no Guid in this event, so only Name is left and the element is stored under
  // the name itself with an empty string, not under "Provider".
  EXPECT_EQ(JSONAt(*r.map, "Event/System/Service Control Manager"), R"("")") << "a null Guid leaves Name alone";
}

// The first unnamed Data takes the plain key. A later one that finds it taken gets its position
// among all children, counted from 0, as a suffix. In the second case "b" is child 2, because the
// Binary element at 1 counts too, so its key is "Data2" and no "Data1" exists.
TEST(EventShapeTest, UnnamedDataElementsAreToldApartByTheirPosition) {
  struct Case {
    std::vector<DataItem> data;
    std::string json;
  } cases[] = {
      {{{"", Value::string("a")}, {"", Value::string("b")}, {"", Value::binary({1, 2}), "Binary"}},
       R"({"Binary":"0102","Data":"a","Data1":"b"})"},
      {{{"", Value::string("a")}, {"", Value::binary({1, 2}), "Binary"}, {"", Value::string("b")}},
       R"({"Binary":"0102","Data":"a","Data2":"b"})"},
  };
  for (const auto& c : cases) {
    EventSpec event;
    event.data = c.data;
    auto r = DecodeEvent(event);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(JSONAt(*r.map, "Event/EventData"), c.json);
  }
}

// --- lifting rules and content ---

struct ShapeCase {
  std::string name;
  Skeleton skeleton;
  std::vector<Value> values;
  std::string json;
  // Left empty, this is still a check: the case must then log nothing at error level.
  std::vector<std::string> log = {};  // entries expected at error level
};

// Every case is decoded twice, first with RenderInWorkers as it stands and then with it set, and
// both ways must give the same JSON and the same log entries. A change to the conversion rules
// therefore has to be made in both.
void CheckShapes(const std::vector<ShapeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(logging::LError);
    auto r = DecodeBody([&](BinXml& b) { TemplateBody(b, c.skeleton, c.values); });
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.json, c.json);
    EXPECT_EQ(log.Entries(), c.log);
    // The same through the template's render plan, as the programs get it.
    log.Clear();
    // RenderInWorkers is global, so it is put back right after the decode; leaving it set would
    // change the first pass of the next case and the tests that follow.
    const bool saved = RenderInWorkers;
    RenderInWorkers = true;
    r = DecodeBody([&](BinXml& b) { TemplateBody(b, c.skeleton, c.values); });
    RenderInWorkers = saved;
    EXPECT_EQ(r.json, c.json) << "rendered in the worker";
    EXPECT_EQ(log.Entries(), c.log) << "rendered in the worker";
  }
}

// <R> around the given children.
Skeleton InR(Skeleton inner) {
  // The inner skeleton is captured by value because the returned function runs later, when the
  // argument is gone. The extra root also keeps the element under test from being the top one,
  // which has rules of its own for xmlns.
  return [inner](BinXml& b) {
    b.openElement("R").closeStart();
    inner(b);
    b.endElement();
  };
}

TEST(LiftingRulesTest, NamedElementsAreStoredUnderTheirName) {
  const Guid g = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  CheckShapes({
      {"only a Name attribute",
       InR([](BinXml& b) { b.openElement("Provider").attribute("Name").text("X").closeEmpty(); }),
       {},
       R"({"R":{"X":""}})"},
      {"other attributes all null",
       InR([](BinXml& b) {
         // The null Guid is dropped before the attributes are judged, so this ends like the case
         // with Name alone.
         b.openElement("Provider")
             .attribute("Name")
             .text("X")
             .attribute("Guid")
             .substitution(0, vt::GuidType)
             .closeEmpty();
       }),
       {Value::null()},
       R"({"R":{"X":""}})"},
      {"a second attribute with a value",
       InR([](BinXml& b) {
         b.openElement("Provider")
             .attribute("Name")
             .text("X")
             .attribute("Guid")
             .substitution(0, vt::GuidType)
             .closeEmpty();
       }),
       {Value::guid(g)},
       R"({"R":{"Provider":{"Guid":"54849625-5478-4994-A5BA-3E3B0328C30D","Name":"X"}}})"},
      {"Name and text content",
       InR([](BinXml& b) { b.openElement("Data").attribute("Name").text("N").closeStart().text("t").endElement(); }),
       {},
       R"({"R":{"N":"t"}})"},
      {"Name, another attribute and text content",
       InR([](BinXml& b) {
         // The second attribute prevents lifting, so Name stays an ordinary entry and the text,
         // which now needs a key of its own, goes under "Value".
         b.openElement("Data")
             .attribute("Name")
             .text("N")
             .attribute("Type")
             .text("t")
             .closeStart()
             .text("v")
             .endElement();
       }),
       {},
       R"({"R":{"Data":{"Name":"N","Type":"t","Value":"v"}}})"},
      {"the same name twice: the second wins",
       InR([](BinXml& b) {
         // Lifted names get no position suffix, unlike repeated unnamed elements. Both children
         // map to "N" and the later one overwrites the earlier.
         b.openElement("Data").attribute("Name").text("N").closeStart().text("first").endElement();
         b.openElement("Data").attribute("Name").text("N").closeStart().text("second").endElement();
       }),
       {},
       R"({"R":{"N":"second"}})"},
      {"a child element called Name counts like the attribute",
       InR([](BinXml& b) {
         // The child leaves the entry Name = "T" in Foo's map, and that entry is what lifting
         // looks at, so Foo is stored as "T" with an empty value.
         b.openElement("Foo").closeStart();
         b.openElement("Name").closeStart().text("T").endElement();
         b.endElement();
       }),
       {},
       R"({"R":{"T":""}})"},
      {"nothing at all gives an empty map",
       InR([](BinXml& b) { b.openElement("E").closeEmpty(); }),
       {},
       R"({"R":{"E":{}}})"},
  });
}

TEST(LiftingRulesTest, KeyCollisions) {
  CheckShapes({
      {"an unnamed element meets a lifted name",
       InR([](BinXml& b) {
         // The lifted element already holds the key "Data" when the unnamed one, child 1, arrives,
         // so the latter becomes "Data1".
         b.openElement("Data").attribute("Name").text("Data").closeStart().text("x").endElement();
         b.openElement("Data").closeStart().text("y").endElement();
       }),
       {},
       R"({"R":{"Data":"x","Data1":"y"}})"},
      {"the suffixed key is not checked again",
       InR([](BinXml& b) {
         // Child 0 is lifted to "Data2" with "n". Child 1 finds "Data" free. Child 2 finds it
         // taken, forms "Data2" from its position and overwrites "n", which is why "n" is missing
         // from the result.
         b.openElement("Data").attribute("Name").text("Data2").closeStart().text("n").endElement();
         b.openElement("Data").closeStart().text("a").endElement();
         b.openElement("Data").closeStart().text("b").endElement();
       }),
       {},
       R"({"R":{"Data":"a","Data2":"b"}})"},
      {"attributes replace children of the same name",
       InR([](BinXml& b) {
         // Attributes are placed after the children, so "attr" replaces "child" even though it
         // comes first in the input.
         b.openElement("E").attribute("A").text("attr").closeStart();
         b.openElement("A").closeStart().text("child").endElement();
         b.endElement();
       }),
       {},
       R"({"R":{"E":{"A":"attr"}}})"},
      {"content text joins a child called Value",
       InR([](BinXml& b) {
         // The child puts "child" under "Value", the same key the element's own text uses, so
         // "+text" is appended to it. With "Value" as the sole entry, the element then collapses
         // to a plain string.
         b.openElement("E").closeStart();
         b.openElement("Value").closeStart().text("child").endElement();
         b.text("+text").endElement();
       }),
       {},
       R"({"R":{"E":"child+text"}})"},
  });
}

// Records of one content are folded from left to right. Text is appended to text, text after
// something that is not text replaces it, and a value that is not text puts back whatever the
// first record gave.
TEST(ContentTest, TextEntitiesNullsAndTheFirstRecordRule) {
  CheckShapes({
      {"text, entity and text are joined",
       InR([](BinXml& b) { b.openElement("E").closeStart().text("a").entityRef("amp").text("b").endElement(); }),
       {},
       R"({"R":{"E":"a\u0026b"}})"},
      {"every known entity",
       InR([](BinXml& b) {
         b.openElement("E").closeStart();
         for (const char* name : {"lt", "gt", "quot", "apos", "amp"}) b.entityRef(name);
         b.endElement();
       }),
       {},
       R"({"R":{"E":"\u003c\u003e\"'\u0026"}})"},
      {"an unknown entity adds nothing",
       InR([](BinXml& b) { b.openElement("E").closeStart().text("a").entityRef("nbsp").text("b").endElement(); }),
       {},
       R"({"R":{"E":"ab"}})",
       {"ERROR - Unknown entity reference: nbsp"}},
      {"only a null value",
       InR([](BinXml& b) { ValueElement(b, "E", 0, vt::StringType); }),
       {Value::null()},
       R"({"R":{"E":null}})"},
      {"a null attribute is left out",
       InR([](BinXml& b) { b.openElement("E").attribute("A").substitution(0, vt::StringType).closeEmpty(); }),
       {Value::null()},
       R"({"R":{"E":{}}})"},
      {"text after a value that is not text replaces it",
       InR([](BinXml& b) { b.openElement("E").closeStart().substitution(0, vt::StringType).text("t").endElement(); }),
       {Value::null()},
       R"({"R":{"E":"t"}})"},
      {"a value that is not text brings back the first record's result",
       InR([](BinXml& b) {
         // The fold goes "a", then "ab", then the time value puts back the first record's "a".
         // Both the "b" and the time are lost.
         b.openElement("E").closeStart().text("a").text("b").substitution(0, vt::FileTimeType).endElement();
       }),
       {Value::fileTime(vt::kUnixEpochFileTime)},
       R"({"R":{"E":"a"}})"},
      {"a time first and text after",
       InR([](BinXml& b) {
         // The null is not text either, so it brings back the first record's result, which here is
         // the time itself.
         b.openElement("E").closeStart().substitution(0, vt::FileTimeType).substitution(1, vt::StringType).endElement();
       }),
       {Value::fileTime(vt::kUnixEpochFileTime), Value::null()},
       R"({"R":{"E":"1970-01-01T00:00:00Z"}})"},
  });
}

// An attribute value of several records is joined by the rules of element
// content.
TEST(ContentTest, AttributeValuesOfSeveralRecordsJoinAsContentDoes) {
  CheckShapes({
      {"entity, text and entity",
       InR([](BinXml& b) {
         b.openElement("E").attribute("eTag").entityRef("quot").text("ea9ee7b1bc43d21:0").entityRef("quot").closeEmpty();
       }),
       {},
       R"({"R":{"E":{"eTag":"\"ea9ee7b1bc43d21:0\""}}})"},
      {"text around a value, then another attribute",
       InR([](BinXml& b) {
         b.openElement("E")
             .attribute("A")
             .text("<")
             .substitution(0, vt::StringType)
             .text(">")
             .attribute("B")
             .text("b")
             .closeEmpty();
       }),
       {Value::string("v")},
       R"({"R":{"E":{"A":"\u003cv\u003e","B":"b"}}})"},
      {"a null value between texts",
       InR([](BinXml& b) {
         // The null leaves "a" standing and "b" is then joined to it, giving "ab".
         b.openElement("E").attribute("A").text("a").optionalSubstitution(0, vt::StringType).text("b").closeEmpty();
       }),
       {Value::null()},
       R"({"R":{"E":{"A":"ab"}}})"},
      {"a value that is not text brings back the first record's result",
       InR([](BinXml& b) {
         b.openElement("E").attribute("A").text("a").substitution(0, vt::FileTimeType).closeEmpty();
       }),
       {Value::fileTime(vt::kUnixEpochFileTime)},
       R"({"R":{"E":{"A":"a"}}})"},
      {"only null values leave the attribute out",
       InR([](BinXml& b) {
         // The fold ends in null, and a null attribute is omitted, whereas null element content
         // would be kept as null.
         b.openElement("E").attribute("A").substitution(0, vt::StringType).substitution(0, vt::StringType).closeEmpty();
       }),
       {Value::null()},
       R"({"R":{"E":{}}})"},
  });
}

TEST(ContentTest, EmbeddedMapFirstThenAValueThatIsNotText) {
  CheckShapes({
      {"the first record's map is stored again under Value",
       InR([](BinXml& b) {
         // The first record merges its map into E, which gives "X". The null after it brings that
         // first result back, now as content, so the same map appears again under "Value". X shows
         // {"Value":"1"} and not "1" because the top element of an embedded fragment is not
         // collapsed.
         b.openElement("E").closeStart().substitution(0, vt::BinXmlType).substitution(1, vt::StringType).endElement();
       }),
       {Value::binXmlAt([](BinXml& x) { x.openElement("X").closeStart().text("1").endElement().endOfStream(); }),
        Value::null()},
       R"({"R":{"E":{"Value":{"X":{"Value":"1"}},"X":{"Value":"1"}}}})"},
  });
}

TEST(ContentTest, RecordsThatGiveNothingAreReported) {
  SettingsGuard settings;
  // A record that gives nothing leaves null as element content but no entry as an attribute. With
  // one value only index 0 is valid, so index 1 is already out of range. The order of the cases
  // matters to the second run below.
  const std::vector<ShapeCase> cases = {
      {"substitution index equal to the number of values",
       InR([](BinXml& b) { ValueElement(b, "E", 1, vt::StringType); }),
       {Value::string("only")},
       R"({"R":{"E":null}})",
       {"ERROR - Index out of range"}},
      {"out of range as an attribute value",
       InR([](BinXml& b) { b.openElement("E").attribute("A").substitution(5, vt::StringType).closeEmpty(); }),
       {},
       R"({"R":{"E":{}}})",
       {"ERROR - Index out of range"}},
      {"a character reference",
       InR([](BinXml& b) { b.openElement("E").closeStart().charRef(65).endElement(); }),
       {},
       R"({"R":{"E":null}})",
       {"ERROR - Don't know how to handle: *evtx.CharEntityRef"}},
  };
  CheckShapes(cases);

  // Carving mode silences the index errors without changing the JSON. The copy takes the first two
  // cases by position, so the two out-of-range cases must stay at the front; the character
  // reference is not among those run again.
  ModeCarving = true;
  std::vector<ShapeCase> quiet(cases.begin(), cases.begin() + 2);
  for (auto& c : quiet) c.log.clear();
  CheckShapes(quiet);
}

TEST(ContentTest, RootsWithoutASingleTopElement) {
  // With no single top element, the entries go straight into the root map, and loose text lands
  // under "Value".
  CheckShapes({
      {"two top elements",
       [](BinXml& b) { b.openElement("A").closeEmpty().openElement("B").closeEmpty(); },
       {},
       R"({"A":{},"B":{}})"},
      {"no top element", [](BinXml& b) { b.text("t"); }, {}, R"({"Value":"t"})"},
  });

  // In a plain fragment the end of stream is part of the root's content: it
  // gives nothing, so the root's Value entry is null.
  BinXml b(0);
  b.fragmentHeader().openElement("A").closeEmpty().openElement("B").closeEmpty().endOfStream();
  Stream s(Place(b));
  ParseResult res = s.ParseAt(0);
  ASSERT_FALSE(res.err) << res.err.message();
  // Capturing starts after parsing, so the one entry expected below comes from the conversion
  // alone.
  LogCapture log(logging::LError);
  SableMapPtr m = FragmentSableMap(*static_cast<const Fragment*>(res.element));
  ASSERT_TRUE(m);
  EXPECT_EQ(ToJSON(*m), R"({"A":{},"B":{},"Value":null})");
  EXPECT_EQ(log.Entries(), std::vector<std::string>{"ERROR - Don't know how to handle: *evtx.BinXMLEOF"});
}

TEST(ContentTest, OnlyTheTopElementLosesItsNamespace) {
  auto json = TemplateJSON(
      [](BinXml& b) {
        // Other survives on the same element, which shows that xmlns alone is removed and not the
        // whole attribute list.
        b.openElement("Event").attribute("xmlns").text("urn:e").attribute("Other").text("o").closeStart();
        b.openElement("Inner").attribute("xmlns").text("urn:i").closeEmpty();
        b.endElement();
      },
      {});
  EXPECT_EQ(json, R"({"Event":{"Inner":{"xmlns":"urn:i"},"Other":"o"}})");
}

// --- embedded Binary XML and nested templates ---

TEST(EmbeddedBinXmlTest, ValueStartingWithAnElementIsReadAsPlainContent) {
  EventSpec event;
  event.userDataXml = [](BinXml& b) {
    b.openElement("R").attribute("xmlns").text("urn:r").closeStart();
    b.openElement("A").closeStart().text("1").endElement();
    b.openElement("B").attribute("Name").text("n").closeStart().text("2").endElement();
    b.endElement();
    b.endOfStream();
  };
  auto r = DecodeEvent(event);
  ASSERT_FALSE(r.err) << r.err.message();
  // R is the top of the embedded value but not of the event, so it keeps its xmlns. Its children
  // follow the usual rules: A collapses to its text and B is lifted to "n".
  EXPECT_EQ(JSONAt(*r.map, "Event/UserData"), R"({"R":{"A":"1","n":"2","xmlns":"urn:r"}})");
  EXPECT_EQ(JSONAt(*r.map, "Event/xmlns"), "missing: Element at path xmlns not found");
}

TEST(EmbeddedBinXmlTest, FragmentWithItsOwnTemplateAndValues) {
  EventSpec event;
  event.channel = "Microsoft-Windows-CAPI2/Operational";
  event.userData = evtxwriter::UserData{"WinVerifyTrustStart",
                                       "http://schemas.microsoft.com/win/2004/08/events/event",
                                       {{"ProcessName", Value::string("Setup.exe")}, {"SeqNumber", Value::uint32(1)}}};
  auto r = DecodeEvent(event);
  ASSERT_FALSE(r.err) << r.err.message();
  // The user data keeps its xmlns here as well, so arriving through a template of its own does not
  // make it count as the event's top element.
  EXPECT_EQ(JSONAt(*r.map, "Event/UserData"), R"({"WinVerifyTrustStart":{"ProcessName":"Setup.exe","SeqNumber":"1",)"
                                              R"("xmlns":"http://schemas.microsoft.com/win/2004/08/events/event"}})");
}

TEST(EmbeddedBinXmlTest, TheNextValueStartsWhereTheDescriptorSaysTheEmbeddedOneEnds) {
  auto json = TemplateJSON(InR([](BinXml& b) {
                             ValueElement(b, "U", 0, vt::BinXmlType);
                             ValueElement(b, "N", 1, vt::UInt32Type);
                           }),
                           {Value::binXmlAt([](BinXml& x) {
                              x.openElement("X").closeStart().text("1").endElement().endOfStream();
                              // The uint32 follows these bytes directly. A reader resuming at the
                              // end of stream would take EE EE EE 05 as a little-endian number and
                              // give 99544814 for N instead of 5.
                              x.raw(Bytes{0xEE, 0xEE, 0xEE});  // inside the value, after its end of stream
                            }),
                            Value::uint32(5)});
  EXPECT_EQ(json, R"({"R":{"N":"5","U":{"X":{"Value":"1"}}}})");
}

TEST(EmbeddedBinXmlTest, NestedTemplateInstanceInsideADefinitionUsesItsOwnValues) {
  const Guid inner = Guid::mustParse("99999999-8888-7777-6666-555555555555");
  auto json = TemplateJSON(InR([&](BinXml& b) {
                             ValueElement(b, "Outer", 0, vt::StringType);
                             // Both templates use index 0. If the inner one looked into the outer
                             // list, Inner would show "o" instead of "9".
                             b.templateInstance(inner, [](BinXml& d) { ValueElement(d, "Inner", 0, vt::UInt8Type); });
                             b.instanceData({Value::uint8(9)});
                           }),
                           {Value::string("o")});
  EXPECT_EQ(json, R"({"R":{"Inner":{"Value":"9"},"Outer":"o"}})");
}

TEST(EmbeddedBinXmlTest, AFailingEmbeddedValueIsReported) {
  LogCapture log(logging::LError);
  auto r = DecodeBody([](BinXml& b) {
    TemplateBody(b, InR([](BinXml& d) { ValueElement(d, "U", 0, vt::BinXmlType); }),
                 {Value::binXml(Bytes{0x01, 0xff, 0xff})});
  });
  EXPECT_TRUE(r.err);
  EXPECT_GE(log.Count("ERROR - " + r.err.message()), 1u) << log.Text();
  // The error must reach the caller and also be logged together with the descriptor of the failing
  // value, exactly once. Size: 3 is the length of the byte string passed above.
  EXPECT_EQ(log.Count("ERROR - Size: 3 ValType: 0x21 Unk: 0x00 : " + r.err.message()), 1u) << log.Text();
}

// --- JSON text of whole events ---

TEST(EventJSONTest, EscapingListsBytesAndTimes) {
  EventSpec event;
  // Each item fixes one format: ansi bytes become Base64 and binary becomes upper-case hex, an
  // empty string array gives null, and array numbers stay bare so that 18446744073709551615 keeps
  // all its digits. The third field of SysTime is the weekday, so {2020, 1, 3, 1, ...} is 1
  // January.
  event.data = {
      {"Text", Value::string("a<b>&\"\\\n\r\t\x01 \u2028\u2029 \u00e9")},
      {"LoneSurrogate", Value::string16(u"x\xD800y")},
      {"Strings", Value::stringArray({"one", "two"})},
      {"NoStrings", Value::raw(vt::StringArrayType, {})},
      {"Shorts", Value::uint16Array({1, 65535})},
      {"Longs", Value::uint64Array({7, 18446744073709551615ULL})},
      {"Ansi", Value::ansi("abc")},
      {"Binary", Value::binary({0xde, 0xad})},
      {"Whole", Value::fileTime(vt::fileTimeFromUnix(1577836800))},
      {"Tick", Value::fileTime(vt::fileTimeFromUnix(1577836800, 100))},
      {"System", Value::sysTime(vt::SysTime{2020, 1, 3, 1, 0, 0, 0, 120})},
      {"Real", Value::real64(2.5)},
  };
  auto r = DecodeEvent(event);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(JSONAt(*r.map, "Event/EventData"),
            R"({"Ansi":"YWJj","Binary":"DEAD","LoneSurrogate":"x)"
            "\uFFFD"
            R"(y","Longs":[7,18446744073709551615],"NoStrings":null,"Real":"2.500000","Shorts":[1,65535],)"
            R"("Strings":["one","two"],"System":"2020-01-01T00:00:00.12Z",)"
            R"("Text":"a\u003cb\u003e\u0026\"\\\n\r\t\u0001 \u2028\u2029 )"
            "\u00e9"
            R"(","Tick":"2020-01-01T00:00:00.0000001Z","Whole":"2020-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace evtx::testing
