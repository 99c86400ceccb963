// Events as XML documents, as the chunk workers render them: made events
// against the documents expected of them, in both layouts; the render plans
// against the general writer, on every sample and on shapes that vary; and
// the JSON form left as it was.
#include "evtx/render/xml_writer.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "evtx/format/event.h"
#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

using evtxwriter::BinXml;
using evtxwriter::ChunkBuilder;
using evtxwriter::Guid;
using evtxwriter::Value;
namespace vt = evtxwriter;

// Chooses the form of the workers' text, and rendering in the workers, for
// the life of the object.
class FormChoice {
 public:
  // Both settings are globals, so the old values are kept in the object and everything decoded
  // during its life sees the new ones.
  explicit FormChoice(EventForm form) : form_(WorkerForm), render_(RenderInWorkers) {
    WorkerForm = form;
    RenderInWorkers = true;
  }
  // Nested choices unwind in reverse order, so an inner one gives back the form of the outer one.
  ~FormChoice() {
    WorkerForm = form_;
    RenderInWorkers = render_;
  }
  // A copy would write the saved settings back a second time, at a moment of its own.
  FormChoice(const FormChoice&) = delete;
  FormChoice& operator=(const FormChoice&) = delete;

 private:
  EventForm form_;
  bool render_;
};

// The document of the event at `offset` by the general writer, from a fresh
// load of the chunk whose earlier events have been decoded (as a worker
// has them); empty when the record holds no template instance.
class GeneralWriter {
 public:
  // The chunk is loaded anew, so this writer parses with its own arenas and tables and shares none
  // with the decoder it is compared to.
  explicit GeneralWriter(const Bytes& data) : chunk_(LoadChunk(data)) {
    ctx_.chunkArena = chunk_->arena.get();
    // The context points at a member of this object and at the chunk it owns, so the object must
    // stay where it was made.
    ctx_.eventArena = &arena_;
    ctx_.home = chunk_.get();
  }

  std::string Document(int32_t offset) {
    // The elements of the previous event are given up here. That is fine because Document returns
    // a string and no pointer into the arena.
    arena_.Reset();
    ctx_.cur = &arena_;
    ctx_.depth = 0;
    const Event e = chunk_->ParseEvent(offset);
    // The Binary XML of a record begins right behind its event header.
    encoding::MemReader r(chunk_->Data.data(), chunk_->Data.size(), e.Offset + EventHeaderSize);
    const ParseResult res = Parse(ctx_, r, chunk_.get(), false);
    // The kind is tested before each static_cast. A record that is not a fragment around a
    // template instance gives an empty text, which then has to equal what the workers rendered.
    if (res.element == nullptr || res.element->kind != Kind::Fragment) return {};
    const Element* inner = static_cast<const Fragment*>(res.element)->BinXMLElement;
    if (inner == nullptr || inner->kind != Kind::TemplateInstance) return {};
    std::string out;
    AppendEventXML(out, *static_cast<const TemplateInstance*>(inner), e.Header.ID, &budget_);
    return out;
  }

 private:
  std::shared_ptr<Chunk> chunk_;
  Arena arena_;
  ParseContext ctx_;
  // Set once for the life of the writer and handed on by pointer, so the documents of one chunk
  // draw on a common budget. That is why Documents makes one writer per chunk and calls it in
  // record order.
  int64_t budget_ = ChunkConversionBudget();
};

struct ChunkDocuments {
  // Runs parallel to the general list: the same index is the same record in both.
  std::vector<std::string> rendered;  // as the workers render them ("" without a map)
  std::vector<std::string> general;
  size_t planned = 0;
  std::vector<std::string> log;
};

// Every record of the chunk's bytes, rendered by the workers and by the
// general writer, in one form.
ChunkDocuments Documents(const Bytes& data, EventForm form) {
  ChunkDocuments out;
  // The form has to be in force before the chunk is loaded and decoded, and stays so until both
  // writers are done.
  FormChoice choice(form);
  LogCapture log(logging::LError);
  const std::shared_ptr<Chunk> c = LoadChunk(data);
  EventDecoder decoder(*c, true);
  GeneralWriter general(data);
  for (int32_t at : c->EventOffsets) {
    auto r = decoder.Decode(at);
    // The json member holds the worker's text in whatever form was chosen, XML included.
    out.rendered.push_back(r.map ? r.json : "");
    // Counts records whose rendering came with a plan; the pointer may be null, so it is tested
    // first.
    if (r.map && r.map->rendered() != nullptr && r.map->rendered()->knows()) ++out.planned;
    // A record without a map gets an empty text on both sides, which keeps the lists equally long
    // and leaves failed records out of the comparison.
    out.general.push_back(r.map ? general.Document(at) : "");
  }
  out.log = log.Entries();
  return out;
}

// Both ways agree on every record of the chunk; returns how many took a plan.
size_t ExpectPlansWriteAsTheGeneralWriter(const Bytes& data, EventForm form, const std::string& what) {
  SCOPED_TRACE(what);
  const ChunkDocuments d = Documents(data, form);
  // Comparing whole vectors also compares their lengths.
  EXPECT_EQ(d.rendered, d.general);
  for (const std::string& doc : d.rendered) {
    // The one-line form promises one event per line, so a single raw line break in a document
    // would split it. An empty document passes this check.
    if (form == EventForm::XMLLine) {
      EXPECT_EQ(doc.find_first_of("\r\n"), std::string::npos) << doc;
    } else if (!doc.empty()) {
      // The indented form starts with a Record line; only the empty text of a failed record is
      // exempt.
      EXPECT_EQ(doc.rfind("Record ", 0), 0u) << doc;
    }
  }
  return d.planned;
}

// The document of a chunk's one event, whose definition is `skeleton`:
// as the workers render it, checked against the general writer.
std::string EventXML(const std::function<void(BinXml&)>& skeleton, std::vector<Value> values,
                     EventForm form = EventForm::XML) {
  // The chunk holds one record made from the skeleton and its values. Both writers must agree on
  // it, and the caller then compares the returned text with its literal, so a mistake common to
  // both writers is still caught.
  ChunkBuilder builder;
  BinXml body = builder.newBody();
  TemplateBody(body, skeleton, std::move(values));
  EXPECT_TRUE(builder.addRecord(body).has_value());
  const ChunkDocuments d = Documents(builder.build(), form);
  // The record list of a chunk ends past its last record.
  if (d.rendered.empty()) return "no record";
  EXPECT_EQ(d.rendered[0], d.general[0]);
  return d.rendered[0];
}

TEST(XMLWriterTest, NullValuesLeaveOutWhatHoldsThemWhenOptional) {
  auto skeleton = [](BinXml& b) {
    b.openElement("Event").closeStart();
    // Value 0 is null throughout. An optional substitution takes its element with it, so A
    // vanishes, while the normal one in B leaves <B/>. For attributes the optional kind drops the
    // attribute alone, and D keeps an empty one.
    b.openElement("A").closeStart().optionalSubstitution(0, vt::StringType).endElement();
    b.openElement("B").closeStart().substitution(0, vt::StringType).endElement();
    b.openElement("C").attribute("at").optionalSubstitution(0, vt::StringType).closeEmpty();
    b.openElement("D").attribute("at").substitution(0, vt::StringType).closeEmpty();
    // E, J and K go too, although they have an attribute, leading text or a child element: a null
    // optional value directly in the content is enough.
    b.openElement("E").attribute("x").text("1").closeStart().optionalSubstitution(0, vt::StringType).endElement();
    b.openElement("J").closeStart().text("pre").optionalSubstitution(0, vt::StringType).endElement();
    b.openElement("K").closeStart().optionalSubstitution(0, vt::StringType);
    b.openElement("Kc").closeEmpty().endElement();
    // An empty string is not null, so the optional substitution stays and F is written as <F></F>,
    // unlike the <B/> of a null.
    b.openElement("F").closeStart().optionalSubstitution(1, vt::StringType).endElement();
    b.openElement("G").closeStart().optionalSubstitution(2, vt::StringType).endElement();
    b.openElement("L").closeEmpty();
    // An element with a start and an end tag but nothing between them is written in the short form
    // as well.
    b.openElement("M").attribute("only").text("attributes").closeStart().endElement();
    b.endElement();
  };
  EXPECT_EQ(EventXML(skeleton, {Value::null(), Value::string(""), Value::string("g")}),
            "Record 1\n"
            "<Event>\n"
            "  <B/>\n"
            "  <C/>\n"
            "  <D at=\"\"/>\n"
            "  <F></F>\n"
            "  <G>g</G>\n"
            "  <L/>\n"
            "  <M only=\"attributes\"/>\n"
            "</Event>");
}

TEST(XMLWriterTest, TextsAreEscapedForWhereTheyStand) {
  auto skeleton = [](BinXml& b) {
    b.openElement("Event").closeStart();
    // The literal text and the substituted value stand side by side in one element, so both ways
    // into the output are checked for escaping. The apostrophe stays as it is, since values are
    // quoted with double quotes.
    b.openElement("T").closeStart().text("a<b>&\"c'").substitution(0, vt::StringType).endElement();
    b.openElement("A").attribute("v").substitution(0, vt::StringType).closeEmpty();
    // Known entity names and the reference to 65 are kept as references. The unknown name foo
    // passes through unresolved, and character 1, which XML 1.0 does not allow, becomes U+FFFD.
    b.openElement("R").closeStart().entityRef("amp").charRef(65).entityRef("lt").entityRef("foo").charRef(1);
    b.endElement();
    b.openElement("N").attribute("n").text("<&>").closeEmpty();
    b.endElement();
  };
  // The length is given because the text contains a NUL, which would end a plain literal: 12 bytes
  // up to the d of end and 4 for the emoji make 16. The control byte and the NUL together leave
  // one U+FFFD in the output.
  const std::vector<Value> values = {Value::string(std::string("x\ty\nz\r!\x01\0end\xF0\x9F\x98\x80", 16))};
  EXPECT_EQ(EventXML(skeleton, values),
            "Record 1\n"
            "<Event>\n"
            "  <T>a&lt;b&gt;&amp;&quot;c'x\ty\nz\r!\uFFFDend\U0001F600</T>\n"
            "  <A v=\"x&#9;y&#10;z&#13;!\uFFFDend\U0001F600\"/>\n"
            "  <R>&amp;&#65;&lt;&foo;\uFFFD</R>\n"
            "  <N n=\"&lt;&amp;&gt;\"/>\n"
            "</Event>");
  // On one line the line feed and carriage return in element text become references too, while the
  // tab stays. In attributes all three are references in both layouts, because a parser would
  // otherwise turn them into spaces.
  EXPECT_EQ(EventXML(skeleton, values, EventForm::XMLLine),
            "<Event>"
            "<T>a&lt;b&gt;&amp;&quot;c'x\ty&#10;z&#13;!\uFFFDend\U0001F600</T>"
            "<A v=\"x&#9;y&#10;z&#13;!\uFFFDend\U0001F600\"/>"
            "<R>&amp;&#65;&lt;&foo;\uFFFD</R>"
            "<N n=\"&lt;&amp;&gt;\"/>"
            "</Event>");
}

TEST(XMLWriterTest, ValuesInTheirTextForms) {
  // Some rows need a calculation. A FileTime counts 100-nanosecond steps, so 17 of them are 1700
  // nanoseconds, or .0000017. A SysTime holds the weekday between month and day, so {2019, 3, 1,
  // 4, ...} is 4 March. The hexadecimal rows show least widths of four and eight digits.
  struct Case {
    const char* name;
    Value value;
    const char* text;
  } cases[] = {
      {"Int8", Value::int8(-5), "-5"},
      {"Int32", Value::int32(-2147188641), "-2147188641"},
      {"UInt64", Value::uint64(UINT64_MAX), "18446744073709551615"},
      {"Hex32", Value::hexInt32(0x1f), "0x001f"},
      {"Hex64", Value::hexInt64(5), "0x00000005"},
      {"Guid", Value::guid(Guid::mustParse("54849625-5478-4994-a5ba-3e3b0328c30d")),
       "54849625-5478-4994-A5BA-3E3B0328C30D"},
      {"Sid", Value::sid(vt::Sid::mustParse("S-1-5-21-7-8-9-500")), "S-1-5-21-7-8-9-500"},
      // In UTC whatever the host's zone, as the JSON form.
      {"FileTime", Value::fileTime(vt::kDefaultStartTime + 17), "2024-01-01T00:00:00.0000017Z"},
      {"SysTime", Value::sysTime({2019, 3, 1, 4, 5, 6, 7, 123}), "2019-3-4T5:6:7.123Z"},
      {"Real64", Value::real64(1.5), "1.500000"},
      {"Bool", Value::boolean(true), "true"},
      {"Binary", Value::binary({0x0a, 0xff}), "0AFF"},
      {"Ansi", Value::ansi("ansi<&>\xA6"), "ansi&lt;&amp;&gt;\uFFFD"},
      {"String", Value::string("s"), "s"},
  };
  auto skeleton = [&cases](BinXml& b) {
    b.openElement("Event").closeStart();
    uint16_t i = 0;
    for (const Case& c : cases) {
      // Each value appears twice, as content and as an attribute, with its own type as the
      // declared one. The index i must follow the order in which the values are pushed below, or
      // rows would show each other's text.
      b.openElement(c.name).closeStart().substitution(i, c.value.type).endElement();
      b.openElement(c.name).attribute("v").substitution(i, c.value.type).closeEmpty();
      ++i;
    }
    b.endElement();
  };
  std::vector<Value> values;
  std::string expected = "Record 1\n<Event>\n";
  // The expected document comes from the same table as the skeleton, so a new row needs no other
  // change here.
  for (const Case& c : cases) {
    values.push_back(c.value);
    expected += std::string("  <") + c.name + ">" + c.text + "</" + c.name + ">\n";
    expected += std::string("  <") + c.name + " v=\"" + c.text + "\"/>\n";
  }
  expected += "</Event>";
  // A zone away from UTC makes a local time visible: the FileTime row still has to end in Z with
  // the hour at 00.
  TimeZoneGuard zone("America/New_York");
  EXPECT_EQ(EventXML(skeleton, values), expected);
}

TEST(XMLWriterTest, AListAloneInItsElementRepeatsTheElement) {
  auto skeleton = [](BinXml& b) {
    b.openElement("Event").closeStart();
    b.openElement("EventData").closeStart();
    // The 0x80 bit marks the type as a list. Three items give three G elements, the empty item
    // included, which becomes <G></G>.
    b.openElement("G").closeStart().substitution(0, vt::StringType | 0x80).endElement();
    // An attribute with fixed text does not stand in the way: H is repeated with y="2" on each
    // copy.
    b.openElement("H").attribute("y").text("2").closeStart().substitution(0, vt::StringType | 0x80).endElement();
    b.openElement("I").closeStart().substitution(1, vt::UInt16Type | 0x80).endElement();
    // Where a list cannot repeat its element: its text form.
    b.openElement("K").attribute("at").substitution(0, vt::StringType | 0x80).closeEmpty();
    // M has text before the list and N has an attribute filled by a substitution. Neither is
    // repeated; the list is written as [1 2 3] inside the one element.
    b.openElement("M").closeStart().text("pre").substitution(1, vt::UInt16Type | 0x80).endElement();
    b.openElement("N").attribute("n").substitution(2, vt::StringType).closeStart();
    b.substitution(1, vt::UInt16Type | 0x80).endElement();
    // No items still leave one element, written as <Empty></Empty>.
    b.openElement("Empty").closeStart().substitution(3, vt::UInt16Type | 0x80).endElement();
    b.endElement();
    b.endElement();
  };
  EXPECT_EQ(EventXML(skeleton, {Value::stringArray({"a", "", "b<"}), Value::uint16Array({1, 2, 3}),
                                Value::string("s"), Value::uint16Array({})}),
            "Record 1\n"
            "<Event>\n"
            "  <EventData>\n"
            "    <G>a</G>\n"
            "    <G></G>\n"
            "    <G>b&lt;</G>\n"
            "    <H y=\"2\">a</H>\n"
            "    <H y=\"2\"></H>\n"
            "    <H y=\"2\">b&lt;</H>\n"
            "    <I>1</I>\n"
            "    <I>2</I>\n"
            "    <I>3</I>\n"
            "    <K at=\"[&quot;a&quot;, &quot;b&lt;&quot;]\"/>\n"
            "    <M>pre[1 2 3]</M>\n"
            "    <N n=\"s\">[1 2 3]</N>\n"
            "    <Empty></Empty>\n"
            "  </EventData>\n"
            "</Event>");
  EXPECT_EQ(EventXML(skeleton, {Value::stringArray({"a", "b"}), Value::uint16Array({1}), Value::string("s"),
                                Value::uint16Array({})},
                     EventForm::XMLLine),
            "<Event><EventData><G>a</G><G>b</G><H y=\"2\">a</H><H y=\"2\">b</H><I>1</I>"
            "<K at=\"[&quot;a&quot;, &quot;b&quot;]\"/><M>pre[1]</M><N n=\"s\">[1]</N><Empty></Empty>"
            "</EventData></Event>");
}

// Shared by the tests below for the template that sits inside a substituted value.
const Guid kInner = Guid::mustParse("66666666-7777-8888-9999-AAAAAAAAAAAA");

TEST(XMLWriterTest, EmbeddedXMLIsExpandedInPlaceAndMixedContentKeptInOrder) {
  // The value is a Binary XML stream of its own: header, template instance, its values, end. The
  // inner substitution 0 refers to the values given here, so V shows in and not value 0 of the
  // outer event.
  auto inner = Value::binXmlAt([](BinXml& b) {
    b.fragmentHeader();
    b.templateInstanceCached(kInner, [](BinXml& t) {
      t.openElement("R").attribute("xmlns").text("urn:r").closeStart();
      t.openElement("V").closeStart().substitution(0, vt::StringType).endElement();
      t.endElement();
    });
    b.instanceData({Value::string("in")});
    b.endOfStream();
  });
  // The second kind of embedded stream has neither a fragment header nor a template, just an
  // element.
  auto plain = Value::binXmlAt([](BinXml& b) {
    b.openElement("P").closeStart().text("plain").endElement();
    b.endOfStream();
  });
  auto skeleton = [](BinXml& b) {
    b.openElement("Event").attribute("xmlns").text(vt::kEventNamespace).closeStart();
    b.openElement("UserData").closeStart().substitution(0, vt::BinXmlType).endElement();
    b.openElement("Plain").closeStart().substitution(1, vt::BinXmlType).endElement();
    // A child element among the text puts each run of text on a line of its own. Neighbouring
    // pieces without an element between them stay one run, so more, the entity and value 2 read
    // more&amp;v.
    b.openElement("Mixed").closeStart().text("text").openElement("Child").closeEmpty().text("more");
    b.entityRef("amp").substitution(2, vt::StringType).endElement();
    b.endElement();
  };
  EXPECT_EQ(EventXML(skeleton, {inner, plain, Value::string("v")}),
            "Record 1\n"
            "<Event xmlns=\"http://schemas.microsoft.com/win/2004/08/events/event\">\n"
            "  <UserData>\n"
            "    <R xmlns=\"urn:r\">\n"
            "      <V>in</V>\n"
            "    </R>\n"
            "  </UserData>\n"
            "  <Plain>\n"
            "    <P>plain</P>\n"
            "  </Plain>\n"
            "  <Mixed>\n"
            "    text\n"
            "    <Child/>\n"
            "    more&amp;v\n"
            "  </Mixed>\n"
            "</Event>");
}

TEST(XMLWriterTest, CDataSectionsAndProcessingInstructionsAsStoredOnlyWhenXMLIsChosen) {
  auto skeleton = [](BinXml& b) {
    // Stands before the root element, so the document has to keep it ahead of <Event>.
    b.processingInstruction("xml-stylesheet", "href=\"a.xsl\"");
    b.openElement("Event").closeStart();
    b.openElement("System").closeStart().openElement("EventID").closeStart().text("7").endElement().endElement();
    // The text contains ]]>, which would end a section early. The writer splits it between the
    // brackets and the >, closing one section with ]] inside and opening the next with >.
    b.openElement("Code").closeStart().cdata("if (a < b && c]]>d) {}").endElement();
    b.openElement("Lines").closeStart().cdata("one\ntwo").endElement();
    // An instruction is not an element, so x and y stay on one line around it instead of being
    // laid out as mixed content.
    b.openElement("P").closeStart().text("x").processingInstruction("target", "data").text("y").endElement();
    b.endElement();
  };
  EXPECT_EQ(EventXML(skeleton, {}),
            "Record 1\n"
            "<?xml-stylesheet href=\"a.xsl\"?>\n"
            "<Event>\n"
            "  <System>\n"
            "    <EventID>7</EventID>\n"
            "  </System>\n"
            "  <Code><![CDATA[if (a < b && c]]]]><![CDATA[>d) {}]]></Code>\n"
            "  <Lines><![CDATA[one\ntwo]]></Lines>\n"
            "  <P>x<?target data?>y</P>\n"
            "</Event>");
  // On one line a section with a line break is written as text.
  EXPECT_EQ(EventXML(skeleton, {}, EventForm::XMLLine),
            "<?xml-stylesheet href=\"a.xsl\"?><Event><System><EventID>7</EventID></System>"
            "<Code><![CDATA[if (a < b && c]]]]><![CDATA[>d) {}]]></Code><Lines>one&#10;two</Lines>"
            "<P>x<?target data?>y</P></Event>");

  // The event map of such an event: a section is text, an instruction
  // nothing.
  {
    FormChoice choice(EventForm::XML);
    auto r = DecodeBody([&](BinXml& b) { TemplateBody(b, skeleton, {}); });
    ASSERT_TRUE(r.map != nullptr);
    // The ID comes from the literal 7 in the skeleton, as the event has no values at all.
    EXPECT_EQ(r.map->EventID(), 7);
  }
  // The JSON form has them as unknown tokens, as it always has: the event
  // is not decoded.
  FormChoice json(EventForm::JSON);
  LogCapture log(logging::LError);
  auto r = DecodeBody([&](BinXml& b) { TemplateBody(b, skeleton, {}); });
  EXPECT_TRUE(r.err);
  // 0x0a is the token of a processing instruction, the first thing in this body, so decoding stops
  // there before it reaches a CDATA section.
  EXPECT_NE(r.err.message().find("Unknown Token: 0x0a"), std::string::npos) << r.err.message();
}

TEST(XMLWriterTest, ADocumentPastItsBudgetIsCutShortAndClosed) {
  auto wide = [](BinXml& b) {
    b.openElement("Event").closeStart();
    b.openElement("Data").closeStart();
    // 400 elements refer to the same value of 12000 characters, so a small record would grow to
    // about 4.8 million characters of output.
    for (int i = 0; i < 400; ++i) b.openElement("E").closeStart().substitution(0, vt::StringType).endElement();
    b.endElement();
    b.endElement();
  };
  FormChoice choice(EventForm::XMLLine);
  LogCapture log(logging::LError);
  auto r = DecodeBody([&](BinXml& b) { TemplateBody(b, wide, {Value::string(std::string(12000, 'y'))}); });
  ASSERT_TRUE(r.map != nullptr);
  // The two bounds only say that the document was cut somewhere between 1.2 and 4.8 million
  // characters, so the budget may be tuned within that range without touching the test.
  EXPECT_LT(r.json.size(), 400u * 12000u);
  EXPECT_GT(r.json.size(), 100u * 12000u);
  // The 19 characters are the three end tags. Text is lost at the cut, but each element still open
  // is closed.
  EXPECT_EQ(r.json.substr(r.json.size() - 19), "</E></Data></Event>");
  // One message for the whole event, not one for each element that was left out.
  EXPECT_EQ(log.Count("Event XML too large, cut short"), 1u);
}

TEST(XMLWriterTest, HostileShapesEndWithoutHarm) {
  // A value that is a substitution of itself, and one of another value.
  auto loops = [](BinXml& b) {
    b.openElement("Event").closeStart();
    b.openElement("A").closeStart().substitution(0, vt::BinXmlType).endElement();
    b.openElement("B").attribute("at").substitution(1, vt::BinXmlType).closeStart();
    b.substitution(1, vt::BinXmlType).endElement();
    b.endElement();
  };
  LogCapture quiet(logging::LCritical);
  const Bytes self = {0x0d, 0x00, 0x00, 0x21};
  const Bytes other = {0x0d, 0x00, 0x00, 0x21};
  // Each reference ends as if the value were empty. The attribute stays in place with no text, and
  // the elements close in the short form.
  EXPECT_EQ(EventXML(loops, {Value::binXml(self), Value::binXml(other)}),
            "Record 1\n<Event>\n  <A/>\n  <B at=\"\"/>\n</Event>");
  {
    // The event map of the same event (needed in either form) is cut short.
    FormChoice json(EventForm::JSON);
    LogCapture log(logging::LError);
    auto r = DecodeBody([&](BinXml& b) { TemplateBody(b, loops, {Value::binXml(self), Value::binXml(other)}); });
    // In the JSON form the same loops become null, and the event as a whole is still delivered.
    EXPECT_EQ(r.json, "{\"Event\":{\"A\":null,\"B\":null}}");
    EXPECT_EQ(log.Count("Event map nested too deeply, conversion cut short"), 1u);
  }

  // Elements nested deeper than a document may be: cut short, and closed.
  auto deep = [](BinXml& b) {
    // 300 levels against the 256 that are written. The text stands at the innermost level, so it
    // must be missing from the result.
    for (int i = 0; i < 300; ++i) b.openElement("D").closeStart();
    b.text("bottom");
    for (int i = 0; i < 300; ++i) b.endElement();
  };
  const std::string doc = EventXML(deep, {}, EventForm::XMLLine);
  std::string expected;
  // The innermost element is written as <D></D> because its start tag was already complete when
  // the limit cut off its content.
  for (int i = 0; i < 256; ++i) expected += "<D>";
  for (int i = 0; i < 256; ++i) expected += "</D>";
  EXPECT_EQ(doc, expected);
}

// --- the plans against the general writer ---

TEST(XMLWriterTest, EverySampleThroughPlansAsByTheGeneralWriter) {
  DIR* dir = opendir(EVTX_SAMPLES_DIR);
  if (dir == nullptr) GTEST_SKIP() << "no samples in " << EVTX_SAMPLES_DIR;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // The length test asks for a name before the extension, so a file called just .evtx is passed
    // over.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".evtx") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes runs repeatable and a failure easy to find again.
  std::sort(names.begin(), names.end());
  size_t records = 0, planned = 0;
  for (const std::string& name : names) {
    auto file = ReadSample(name);
    // The name was just listed by the directory, so here a file that cannot be read is a failure
    // and no reason to skip.
    ASSERT_TRUE(file) << name;
    const auto chunks = SplitChunks(*file);
    for (size_t i = 0; i < chunks.size(); ++i) {
      auto c = std::make_shared<Chunk>();
      c->Data.assign(chunks[i].begin(), chunks[i].end());
      DecodeChunkHeader(c->Data.data(), &c->Header);
      // The header is decoded and checked here first, so the comparison is given only chunks whose
      // header and tables can be read.
      if (c->Header.Validate() || ParseChunkTables(*c, false)) continue;  // damaged chunks are skipped
      // Counted once per chunk, and so are the plans of the indented run. The plans of the
      // one-line run are left out of the sum, or the ratio checked at the end would be too high.
      records += c->EventOffsets.size();
      // The indented layout on every chunk, the one-line layout on some.
      planned += ExpectPlansWriteAsTheGeneralWriter(chunks[i], EventForm::XML, name + " chunk " + std::to_string(i));
      // Takes chunks 0, 8, 16 and so on, which gives each file with a readable first chunk at
      // least one pass in this layout.
      if (i % 8 == 0) {
        ExpectPlansWriteAsTheGeneralWriter(chunks[i], EventForm::XMLLine, name + " chunk " + std::to_string(i));
      }
      // One disagreement tends to repeat in many records, so the test stops after the first chunk
      // that shows any.
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(records, 80000u);
  // Records without a plan could agree without testing anything about plans, so at least nine in
  // ten must have used one.
  EXPECT_GT(planned, records * 9 / 10);
}

TEST(XMLWriterTest, ShapesThatVaryThroughPlansAsByTheGeneralWriter) {
  auto skeleton = [](BinXml& b) {
    b.openElement("Event").closeStart();
    b.openElement("System").closeStart();
    b.openElement("Provider").attribute("Guid").optionalSubstitution(0, vt::GuidType).closeEmpty();
    b.openElement("EventID").attribute("Qualifiers").optionalSubstitution(1, vt::UInt16Type).closeStart();
    b.substitution(2, vt::UInt16Type).endElement();
    b.openElement("TimeCreated").attribute("SystemTime").substitution(3, vt::FileTimeType).closeEmpty();
    b.endElement();
    b.openElement("EventData").closeStart();
    // Value 4 is used here and again in Joined, once alone and once between literal brackets, so a
    // value that changes its type has to come out right in both places.
    b.openElement("Data").attribute("Name").text("a").closeStart().substitution(4, vt::StringType).endElement();
    b.openElement("List").closeStart().optionalSubstitution(5, vt::StringType | 0x80).endElement();
    b.openElement("Nested").closeStart().substitution(6, vt::BinXmlType).endElement();
    b.openElement("Joined").closeStart().text("[").substitution(4, vt::StringType).text("]").endElement();
    b.endElement();
    b.endElement();
  };
  auto inner = [](const std::string& text) {
    // The text is captured by value, so the function does not depend on the caller's string still
    // being there when it runs.
    return Value::binXmlAt([text](BinXml& b) {
      b.fragmentHeader();
      b.templateInstanceCached(kInner, [](BinXml& t) {
        t.openElement("Inner").attribute("Id").substitution(0, vt::SidType).closeStart();
        t.openElement("Text").closeStart().substitution(1, vt::StringType).endElement();
        t.endElement();
      });
      b.instanceData({Value::sid(vt::Sid::mustParse("S-1-5-18")), Value::string(text)});
      b.endOfStream();
    });
  };
  auto values = [&](const std::string& text) {
    // Seven values, in the order of the indexes 0 to 6 in the skeleton; the variants below change
    // single places by that index.
    return std::vector<Value>{Value::guid(Guid::mustParse("01020304-0506-0708-090A-0B0C0D0E0F10")),
                              Value::uint16(16384),
                              Value::uint16(7036),
                              Value::fileTime(vt::kDefaultStartTime),
                              Value::string(text),
                              Value::stringArray({"x", "y"}),
                              inner("in " + text)};
  };
  std::vector<std::vector<Value>> events;
  // Three events of the ordinary shape come first, before the ones that depart from it.
  for (int i = 0; i < 3; ++i) events.push_back(values("v" + std::to_string(i)));
  auto nulls = values("n");
  // Places 0, 1 and 5 are optional in the skeleton and take their attribute or element with them;
  // place 6 is not, so Nested has to stay.
  nulls[0] = nulls[1] = nulls[5] = nulls[6] = Value::null();
  events.push_back(nulls);
  auto swapped = values("s");
  // The types no longer match the skeleton: a list where it declares a string, a string where it
  // declares a list, and text that needs escaping in the numeric EventID.
  swapped[4] = Value::uint64Array({1, 2});
  swapped[5] = Value::string("one");
  swapped[2] = Value::string("<not a number>");
  events.push_back(swapped);
  auto flat = values("f");
  // A plain string where the skeleton expects embedded XML.
  flat[6] = Value::string("flat");
  events.push_back(flat);
  auto fewer = values("few");
  // With three values left, the indexes 3 to 6 point past the end of the event's list.
  fewer.resize(3);
  events.push_back(fewer);
  // Quotes, markup, line breaks, a control character and the noncharacter U+FDD0, all reaching the
  // writer through values.
  events.push_back(values("q\"<&>\n\t\x01\uFDD0"));
  // An ordinary event after the odd ones shows that they have not spoiled what is kept for the
  // template.
  events.push_back(values("last"));

  ChunkBuilder builder;
  builder.setNameMode(vt::NameMode::Cache);
  const Guid id = Guid::mustParse("11111111-2222-3333-4444-555555555555");
  for (const auto& v : events) {
    BinXml body = builder.newBody();
    body.fragmentHeader();
    // All nine events name the same template, so they differ in their values alone and meet the
    // same plan.
    body.templateInstanceCached(id, skeleton);
    body.instanceData(v);
    body.endOfStream();
    ASSERT_TRUE(builder.addRecord(body).has_value());
  }
  const Bytes data = builder.build();
  // Six of the nine must take a plan, which leaves room for up to three odd shapes to be written
  // without one.
  EXPECT_GE(ExpectPlansWriteAsTheGeneralWriter(data, EventForm::XML, "indented"), 6u);
  EXPECT_GE(ExpectPlansWriteAsTheGeneralWriter(data, EventForm::XMLLine, "one line"), 6u);

  // The plans kept for all chunks are the form's own: the same chunk in
  // JSON, then in XML, then in JSON again.
  auto first = [&](EventForm form) { return Documents(data, form).rendered.at(0).substr(0, 7); };
  // Seven characters are enough to tell the three forms apart. Documents is called directly
  // because the general writer produces XML in any case, so comparing it with JSON text would
  // fail.
  EXPECT_EQ(first(EventForm::JSON), "{\"Event");
  EXPECT_EQ(first(EventForm::XML), "Record ");
  EXPECT_EQ(first(EventForm::XMLLine), "<Event>");
  // The return to JSON shows that the XML runs in between did not replace the plans of the first
  // form.
  EXPECT_EQ(first(EventForm::JSON), "{\"Event");
}

}  // namespace
}  // namespace evtx::testing
