// The token dispatcher and the records it reads directly: the token table,
// unknown tokens, end of data, fragments, element starts, attributes, text
// and entity references.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "evtx/render/convert.h"
#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

using evtxwriter::BinXml;

// The position is left on the unknown token, not behind it, so a caller that parses again without
// moving on meets the same byte again. Several of the bytes are near neighbours of real tokens:
// 0x06 and 0x46 are attribute tokens, which are valid inside an element start but not where the
// dispatcher expects a record.
TEST(TokenTableTest, UnknownTokensFailAndLeaveThePositionOnTheToken) {
  for (uint8_t token : {0x48, 0x06, 0x46, 0x07, 0x47, 0x0a, 0x0b, 0x10, 0x42, 0x4c, 0xff}) {
    SCOPED_TRACE(fmt::format("token 0x{:02x}", token));
    // The two filler bytes put the token at offset 2, so the position check can tell a return to
    // the token from a reset to the start of the data.
    Stream s({0xAA, 0xAA, token, 0x00, 0x00});
    LogCapture log(logging::LInfo);
    ParseResult res = s.ParseAt(2);
    EXPECT_EQ(TypeLabel(res.element), "evtx.EmptyElement");
    EXPECT_EQ(res.err.message(), fmt::format("Unknown Token: 0x{:02x}", token));
    EXPECT_EQ(s.Pos(), 2);
    EXPECT_TRUE(log.Entries().empty()) << "shown at debug level only";
  }
  // The capture above stays empty at info level. This second run at debug level shows that the
  // message is still written, once for one parse.
  Stream s({0x48});
  LogCapture log(logging::LDebug);
  s.ParseAt(0);
  EXPECT_EQ(log.Count("PANIC - Unknown Token: 0x48"), 1u) << log.Text();
}

// The end is reached in two ways: a stream without bytes, and a position just behind the last
// byte. Unlike an unknown token, this leaves no log line even at debug level. The fragment tests
// below show that the same error is logged when it ends a fragment's content.
TEST(TokenTableTest, EndOfDataWhereATokenIsExpectedIsSilent) {
  Stream empty({});
  Stream atEnd({0x00, 0x00});
  LogCapture log(logging::LDebug);
  for (Stream* s : {&empty, &atEnd}) {
    // The size is the first offset without a byte: 0 for the empty stream and 2 for the other one.
    ParseResult res = s->ParseAt(static_cast<int64_t>(s->data().size()));
    EXPECT_EQ(TypeLabel(res.element), "evtx.EmptyElement");
    EXPECT_TRUE(errors::IsEOF(res.err)) << res.err.message();
  }
  EXPECT_EQ(log.Text(), "");
}

// Each input ends with a 0xEE that does not belong to the record, so a parser that reads one byte
// too many moves past the expected size instead of stopping at the end of the data.
TEST(TokenTableTest, RecordsOfTheTableAndTheBytesTheyTake) {
  struct Case {
    Bytes bytes;
    std::string label;
    // Length of the record with its token. For the text "a" this is 1 for the token, 1 for the
    // type, 2 for the character count and 2 for one UTF-16 unit, 6 in all. Tokens 0x05 and 0x45
    // give the same record.
    int64_t size;
  } cases[] = {
      {{0x00, 0xEE}, "*evtx.BinXMLEOF", 1},
      {{0x02, 0xEE}, "*evtx.BinXMLCloseStartElementTag", 1},
      {{0x03, 0xEE}, "*evtx.BinXMLCloseEmptyElementTag", 1},
      {{0x04, 0xEE}, "*evtx.BinXMLEndElementTag", 1},
      {{0x05, 0x01, 0x01, 0x00, 'a', 0x00, 0xEE}, "*evtx.ValueText", 6},
      {{0x45, 0x01, 0x01, 0x00, 'a', 0x00, 0xEE}, "*evtx.ValueText", 6},
      {{0x08, 0x41, 0x00, 0xEE}, "*evtx.CharEntityRef", 3},
      {{0x0d, 0x02, 0x00, 0x08, 0xEE}, "*evtx.NormalSubstitution", 4},
      {{0x0e, 0x02, 0x00, 0x08, 0xEE}, "*evtx.OptionalSubstitution", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Stream s(c.bytes);
    ParseResult res = s.ParseAt(0);
    EXPECT_FALSE(res.err) << res.err.message();
    EXPECT_EQ(TypeLabel(res.element), c.label);
    EXPECT_EQ(s.Pos(), c.size);
  }
}

TEST(TokenTableTest, SubstitutionFields) {
  // The id is little-endian, so 34 12 reads as 0x1234. The value type is the single byte after it,
  // which makes 4 bytes with the token.
  Stream s({0x0e, 0x34, 0x12, 0x13});
  ParseResult res = s.ParseAt(0);
  ASSERT_FALSE(res.err);
  const auto* sub = static_cast<const Substitution*>(res.element);
  EXPECT_EQ(sub->SubID, 0x1234);
  EXPECT_EQ(sub->ValType, 0x13);
}

// The error depends on where the data stops. "EOF" means that a read found no byte at all,
// "unexpected EOF" that it got only some of its bytes. A text that announces two characters gives
// the first error when the data ends after 'a', and the second when one byte of 'b' is left.
TEST(TokenTableTest, ShortRecordsReportThePartialOrEndOfDataError) {
  struct Case {
    Bytes bytes;
    // Error text and record label joined in the form the log uses, so one string checks the
    // returned result and, behind "PANIC - ", the log line.
    std::string message;
  } cases[] = {
      // A character reference is read in one step: a token without its code
      // is a partial read.
      {{0x08}, "unexpected EOF: parsing *evtx.CharEntityRef"},
      {{0x08, 0x41}, "unexpected EOF: parsing *evtx.CharEntityRef"},
      // Substitutions are read field by field.
      {{0x0d}, "EOF: parsing *evtx.NormalSubstitution"},
      {{0x0e, 0x01}, "unexpected EOF: parsing *evtx.OptionalSubstitution"},
      {{0x05, 0x01, 0x02, 0x00, 'a', 0x00}, "EOF: parsing *evtx.ValueText"},
      {{0x05, 0x01, 0x02, 0x00, 'a', 0x00, 'b'}, "unexpected EOF: parsing *evtx.ValueText"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Stream s(c.bytes);
    // These failures are logged at error level, unlike those of unknown tokens and element starts,
    // which need debug level to show.
    LogCapture log(logging::LError);
    ParseResult res = s.ParseAt(0);
    ASSERT_TRUE(res.err);
    EXPECT_EQ(fmt::format("{}: parsing {}", res.err.message(), TypeLabel(res.element)), c.message);
    EXPECT_EQ(log.Count("PANIC - " + c.message), 1u) << log.Text();
  }
}

// --- fragments ---

TEST(FragmentTest, PlainContentIsWrappedUpToAndIncludingTheEndOfStream) {
  BinXml b(0);
  b.fragmentHeader().openElement("A").closeStart().text("x").endElement().endOfStream();
  Stream s(Place(b, 4));
  ParseResult res = s.ParseAt(0);
  ASSERT_FALSE(res.err) << res.err.message();
  ASSERT_EQ(TypeLabel(res.element), "*evtx.Fragment");
  const auto& f = *static_cast<const Fragment*>(res.element);
  EXPECT_EQ(f.Offset, 0);
  // Content without a template is put into a template instance with no values, and its elements
  // become the instance's definition. Code that walks a fragment finds them through Definition
  // here too.
  ASSERT_EQ(TypeLabel(f.BinXMLElement), "*evtx.TemplateInstance");
  const auto& ti = *static_cast<const TemplateInstance*>(f.BinXMLElement);
  EXPECT_EQ(ti.Data.NumValues, 0);
  // The elements form a flat list in stream order, not a tree. The end of stream token is kept as
  // the last entry.
  EXPECT_EQ(Labels(ti.Definition->Elements),
            (std::vector<std::string>{"*evtx.ElementStart", "*evtx.BinXMLCloseStartElementTag", "*evtx.ValueText",
                                      "*evtx.BinXMLEndElementTag", "*evtx.BinXMLEOF"}));
  EXPECT_EQ(s.Pos(), static_cast<int64_t>(b.size()));
  SableMapPtr m = FragmentSableMap(f);
  ASSERT_TRUE(m);
  // The root shortcut keeps the top element's map as it is.
  EXPECT_EQ(ToJSON(*m), R"({"A":{"Value":"x"}})");
}

// Content that is neither an element nor a template is no error. The fragment holds the record
// directly and FragmentSableMap returns null, so a caller has to test the pointer before using the
// map.
TEST(FragmentTest, OtherContentIsKeptAsItIsAndGivesNoMap) {
  BinXml b(0);
  b.fragmentHeader().text("loose");
  Stream s(Place(b));
  ParseResult res = s.ParseAt(0);
  ASSERT_FALSE(res.err);
  const auto& f = *static_cast<const Fragment*>(res.element);
  EXPECT_EQ(TypeLabel(f.BinXMLElement), "*evtx.ValueText");
  EXPECT_EQ(FragmentSableMap(f), nullptr);
}

// A failure inside the content still returns a Fragment, so the type of the element does not tell
// success from failure. Callers have to look at the error.
TEST(FragmentTest, ContentErrorsComeBackWithTheFragmentAndAreLoggedAtDebugLevel) {
  BinXml b(0);
  b.fragmentHeader().openElement("A").closeStart().text("x");  // cut before the end of stream
  Stream s(Place(b));
  {
    LogCapture log(logging::LInfo);
    ParseResult res = s.ParseAt(0);
    EXPECT_EQ(TypeLabel(res.element), "*evtx.Fragment");
    EXPECT_TRUE(errors::IsEOF(res.err));
    EXPECT_EQ(log.Text(), "");
  }
  // Parsing the same stream again from 0 repeats the failure at debug level. The chunk is shown as
  // NIL because none was passed, and the reader position equals the size of the data because the
  // parser ran to its end.
  LogCapture log(logging::LDebug);
  s.ParseAt(0);
  EXPECT_EQ(log.Count(fmt::format("PANIC - EOF: parsing evtx.EmptyElement (chunk @ NIL reader @ 0x{:08x})", b.size())),
            1u)
      << log.Text();

  // The first four bytes are the fragment header. The token behind them is unknown, and the
  // dispatcher's message comes up through the fragment unchanged.
  Stream bad({0x0f, 0x01, 0x01, 0x00, 0xff});
  ParseResult res = bad.ParseAt(0);
  EXPECT_EQ(TypeLabel(res.element), "*evtx.Fragment");
  EXPECT_EQ(res.err.message(), "Unknown Token: 0xff");
}

// --- element starts ---

TEST(ElementStartTest, InlineNameIsConsumedAndThePositionStopsOnTheClosingToken) {
  // The data starts at offset 0x40 instead of 0, which shows that Offset and NameOffset are
  // positions in the stream and not distances from the element.
  BinXml b(0x40);
  b.openElement("Event").closeStart();
  Stream s(Place(b));
  ParseResult res = s.ParseAt(0x40);
  ASSERT_FALSE(res.err) << res.err.message();
  const auto& e = *static_cast<const ElementStart*>(res.element);
  EXPECT_EQ(e.Offset, 0x40);
  // The inline name follows 1 byte of token, 4 of size and 4 of name offset, hence 9 bytes after
  // the start.
  EXPECT_EQ(e.NameOffset, 0x40 + 9);
  EXPECT_EQ(e.ElemName.text, "Event");
  EXPECT_EQ(e.ElemName.Size, 5);
  EXPECT_EQ(e.DepID, 0);
  // The closing token is the last byte written. The element start checks it but leaves the
  // position on it, so that the next parse returns it as a record of its own.
  EXPECT_EQ(s.Pos(), 0x40 + static_cast<int64_t>(b.size()) - 1);
  EXPECT_EQ(TypeLabel(s.ParseAt(s.Pos()).element), "*evtx.BinXMLCloseStartElementTag");
}

// When the name offset points elsewhere, the reader jumps there and has to come back. Without the
// return, the attribute list would be read from the bytes behind the name record.
TEST(ElementStartTest, ReferencedNamesAreReadWhereTheyLieAndThePositionComesBack) {
  BinXml b(0);
  // The 16 zero bytes place the name record at offset 16, which both the element and its attribute
  // refer to.
  b.raw(Bytes(16, 0)).raw(BinXml::nameRecord(u"Data"));
  const uint32_t at = b.pos();
  b.openElementAt(16).attributeAt(16).text("v").closeEmpty();
  Stream s(Place(b));
  ParseResult res = s.ParseAt(at);
  ASSERT_FALSE(res.err) << res.err.message();
  const auto& e = *static_cast<const ElementStart*>(res.element);
  EXPECT_EQ(e.ElemName.text, "Data");
  ASSERT_EQ(e.Attributes.size, 1u);
  EXPECT_EQ(e.Attributes[0].AttrName.text, "Data");
  EXPECT_EQ(e.Attributes[0].NameOffset, 16);
  // The element keeps the value of the token that ends its start tag: 0x03 for an empty element.
  EXPECT_EQ(e.EOESToken, 0x03);
  EXPECT_EQ(s.Pos(), static_cast<int64_t>(b.pos()) - 1);
}

TEST(ElementStartTest, InsideADefinitionADependencyIdFollowsTheToken) {
  BinXml b(0);
  b.setDependencyIds(true).openElement("A", 7).closeEmpty();
  Stream s(Place(b));
  // The flag tells the parser to expect the two-byte dependency id. It has to agree with
  // setDependencyIds on the writing side, or every field after the token would be read two bytes
  // off.
  ParseResult res = s.ParseAt(0, /*tiFlag=*/true);
  ASSERT_FALSE(res.err) << res.err.message();
  const auto& e = *static_cast<const ElementStart*>(res.element);
  EXPECT_TRUE(e.IsTemplateInstance);
  EXPECT_EQ(e.DepID, 7);
  // Token 1, dependency id 2, size 4 and name offset 4 make 11, two more than in an element
  // without the id.
  EXPECT_EQ(e.NameOffset, 11);
  EXPECT_EQ(e.ElemName.text, "A");
  EXPECT_EQ(s.Pos(), static_cast<int64_t>(b.size()) - 1);
}

// Both 0x02 and 0x03 can end a start tag, but the message names just one of them: 0x03 for an
// element without attributes and 0x02 for one with them.
TEST(ElementStartTest, BadClosingTokenNamesTheByteReadAndOneExpectedToken) {
  struct Case {
    bool withAttribute;
    uint8_t closing;
    std::string message;
  } cases[] = {
      {false, 0x05, "Bad close element token (0x05) instead of 0x03"},
      {false, 0x04, "Bad close element token (0x04) instead of 0x03"},
      {true, 0x04, "Bad close element token (0x04) instead of 0x02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    BinXml b(0);
    b.openElement("A");
    if (c.withAttribute) b.attribute("b").text("c");
    // closeStart() runs before the arguments of patchU8 are evaluated, so b.pos() - 1 is the
    // closing token just written and not the byte before it.
    b.closeStart().patchU8(b.pos() - 1, c.closing);
    Stream s(Place(b));
    {
      LogCapture log(logging::LInfo);
      ParseResult res = s.ParseAt(0);
      EXPECT_EQ(res.err.message(), c.message);
      EXPECT_EQ(TypeLabel(res.element), "*evtx.ElementStart");
      EXPECT_EQ(log.Text(), "") << "element start errors are shown at debug level only";
    }
    LogCapture log(logging::LDebug);
    s.ParseAt(0);
    // The reader position in the message is the size of the data: the bad token, the last byte,
    // has already been read when the error is logged.
    EXPECT_EQ(log.Count(fmt::format("PANIC - {}: parsing *evtx.ElementStart (chunk @ NIL reader @ 0x{:08x})", c.message,
                                    b.size())),
              1u)
        << log.Text();
  }
}

TEST(ElementStartTest, ErrorsWithAChunkShowItsOffset) {
  BinXml b(0);
  b.openElement("A").closeStart().patchU8(b.pos() - 1, 0x05);
  Stream s(Place(b));
  Chunk chunk;
  // The chunk offset is printed next to the reader position and is not added to it, which remains
  // the position in the stream.
  chunk.Offset = 0x11000;
  LogCapture log(logging::LDebug);
  s.ParseAt(0, false, &chunk);
  EXPECT_EQ(log.Count(fmt::format("PANIC - Bad close element token (0x05) instead of 0x03: parsing *evtx.ElementStart "
                                  "(chunk @ 0x00011000 reader @ 0x{:08x})",
                                  b.size())),
            1u)
      << log.Text();
}

// --- attributes ---

TEST(AttributeTest, ListOfThreeEndsWithTheLastAttributeToken) {
  // Token 0x46 says that another attribute follows and 0x06 marks the last one. The writer picks
  // them, since attribute() is called the same way for all three.
  BinXml b(0);
  b.openElement("E").attribute("a").text("1").attribute("b").text("2").attribute("c").substitution(0, 8).closeEmpty();
  Stream s(Place(b));
  ParseResult res = s.ParseAt(0);
  ASSERT_FALSE(res.err) << res.err.message();
  const auto& e = *static_cast<const ElementStart*>(res.element);
  EXPECT_EQ(e.Token, 0x41);
  ASSERT_EQ(e.Attributes.size, 3u);
  const char* names[] = {"a", "b", "c"};
  const uint8_t tokens[] = {0x46, 0x46, 0x06};
  const char* values[] = {"*evtx.ValueText", "*evtx.ValueText", "*evtx.NormalSubstitution"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(e.Attributes[i].AttrName.text, names[i]);
    EXPECT_EQ(static_cast<uint8_t>(e.Attributes[i].Token), tokens[i]);
    EXPECT_EQ(TypeLabel(e.Attributes[i].AttributeData), values[i]);
  }
}

TEST(AttributeTest, AListThatStartsWithTheLastTokenHoldsOneAttribute) {
  BinXml b(0);
  b.openElement("E").attribute("a").text("1").closeStart();
  Stream s(Place(b));
  ParseResult res = s.ParseAt(0);
  ASSERT_FALSE(res.err) << res.err.message();
  EXPECT_EQ(static_cast<const ElementStart*>(res.element)->Attributes.size, 1u);
}

TEST(AttributeTest, BadTokenFailsTheElement) {
  BinXml b(0);
  b.openElement("E");
  // Taken before the attribute is written, because b.pos() moves on with each call. The patch puts
  // 0x05 there, a valid token for the dispatcher but not for an attribute list.
  const uint32_t tokenAt = b.pos() + 4;  // after the list size
  b.attribute("a").text("1").closeStart().patchU8(tokenAt, 0x05);
  Stream s(Place(b));
  EXPECT_EQ(s.ParseAt(0).err.message(), "Bad attribute Token : 0x05");
}

// A value runs over text, references and substitutions up to the next
// attribute or the end of the start tag.
TEST(AttributeTest, ValueOfSeveralRecordsIsReadWhole) {
  BinXml b(0);
  b.openElement("E")
      .attribute("a")
      .text("x")
      .entityRef("amp")
      .charRef(0x41)
      .substitution(0, 1)
      .text("y")
      .attribute("b")
      .entityRef("quot")
      .attribute("c")
      .text("1")
      .optionalSubstitution(1, 1)
      .closeStart();
  const size_t closeAt = b.size() - 1;
  Stream s(Place(b));
  ParseResult res = s.ParseAt(0);
  ASSERT_FALSE(res.err) << res.err.message();
  EXPECT_EQ(s.Pos(), static_cast<int64_t>(closeAt));
  const auto& e = *static_cast<const ElementStart*>(res.element);
  ASSERT_EQ(e.Attributes.size, 3u);
  // The first record of a value is in AttributeData and the others, in order, are in MoreData.
  // Attribute "a" splits into 1 and 4, "b" into 1 and 0, "c" into 1 and 1. Code that renders a
  // value has to go through both.
  EXPECT_EQ(TypeLabel(e.Attributes[0].AttributeData), "*evtx.ValueText");
  EXPECT_EQ(Labels(e.Attributes[0].MoreData),
            (std::vector<std::string>{"*evtx.BinXMLEntityReference", "*evtx.CharEntityRef",
                                      "*evtx.NormalSubstitution", "*evtx.ValueText"}));
  EXPECT_EQ(TypeLabel(e.Attributes[1].AttributeData), "*evtx.BinXMLEntityReference");
  EXPECT_EQ(e.Attributes[1].MoreData.size, 0u);
  EXPECT_EQ(Labels(e.Attributes[2].MoreData), (std::vector<std::string>{"*evtx.OptionalSubstitution"}));
}

// --- text values ---

TEST(ValueTextTest, EmptyTextTakesFourBytesAndTheMonitorProfileRejectsIt) {
  // SetProfile below changes state that later parses depend on, so the guard has to exist before
  // that call.
  SettingsGuard settings;
  Stream s({0x05, 0x01, 0x00, 0x00, 0xEE});
  ParseResult res = s.ParseAt(0);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(ValueTextString(*static_cast<const ValueText*>(res.element)), "");
  EXPECT_EQ(s.Pos(), 4);

  // A count of 0xffff is taken as -1 and gives an empty text. Read as unsigned, it would ask for
  // 65535 characters and fail at the end of the data.
  Stream negative({0x05, 0x01, 0xff, 0xff, 0xEE});
  EXPECT_FALSE(negative.ParseAt(0).err);
  EXPECT_EQ(negative.Pos(), 4);

  // The same four bytes that were accepted above now fail, and the failure is logged at error
  // level.
  SetProfile(Profile::Monitor);
  LogCapture log(logging::LError);
  res = s.ParseAt(0);
  EXPECT_EQ(res.err.message(), "Not initialized slice");
  EXPECT_EQ(log.Count("PANIC - Not initialized slice: parsing *evtx.ValueText"), 1u) << log.Text();
}

// Type 0x02 is a valid type for substitution values, where it stands for ANSI strings, but a text
// record accepts 0x01 alone.
TEST(ValueTextTest, OnlyTheStringTypeIsAccepted) {
  Stream s({0x05, 0x02, 0x01, 0x00, 'a', 0x00});
  LogCapture log(logging::LError);
  ParseResult res = s.ParseAt(0);
  EXPECT_EQ(res.err.message(), "Bad type, must be (0x01) StringType");
  EXPECT_EQ(log.Count("PANIC - Bad type, must be (0x01) StringType: parsing *evtx.ValueText"), 1u);
}

TEST(ValueTextTest, TextIsDecodedFromUTF16) {
  BinXml b(0);
  // Five UTF-16 units for four characters, as the last one needs a surrogate pair. The result is
  // UTF-8 with 1, 2, 3 and 4 bytes per character.
  b.text16(u"a\u00e9\u20ac\U0001F600");
  Stream s(Place(b));
  ParseResult res = s.ParseAt(0);
  ASSERT_FALSE(res.err);
  EXPECT_EQ(ValueTextString(*static_cast<const ValueText*>(res.element)), "a\u00e9\u20ac\U0001F600");
}

// --- entity references ---

TEST(EntityReferenceTest, ReplacementTextsAreCaseSensitive) {
  // An empty replacement stands for a name that is not known. Parsing such a reference still
  // succeeds and keeps its name, so the lookup in EntityReplacement is where unknown names show
  // up.
  struct Case {
    std::string name, replacement;
  } cases[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"},  {"quot", "\""}, {"apos", "'"},
               {"AMP", ""},  {"Lt", ""},  {"nbsp", ""}, {"", ""}};
  for (const auto& c : cases) {
    BinXml b(0);
    b.entityRef(c.name);
    Stream s(Place(b));
    ParseResult res = s.ParseAt(0);
    ASSERT_FALSE(res.err) << c.name;
    const auto& e = *static_cast<const EntityReference*>(res.element);
    EXPECT_EQ(e.EntityName.text, c.name);
    EXPECT_EQ(EntityReplacement(e.EntityName.text), c.replacement) << c.name;
    EXPECT_EQ(s.Pos(), static_cast<int64_t>(b.size()));
  }
}

TEST(EntityReferenceTest, ANameReadElsewhereRestoresThePositionEvenOnFailure) {
  BinXml b(0);
  b.raw(Bytes(8, 0)).raw(BinXml::nameRecord(u"lt"));
  const uint32_t good = b.pos();
  b.entityRefAt(8);
  const uint32_t bad = b.pos();
  // The name offset lies far beyond the data, so the jump to the name finds nothing to read.
  b.entityRefAt(0x7FFFFFF0);
  Stream s(Place(b));
  ParseResult res = s.ParseAt(good);
  ASSERT_FALSE(res.err);
  EXPECT_EQ(static_cast<const EntityReference*>(res.element)->EntityName.text, "lt");
  // The record itself is 5 bytes long: the token and a four-byte name offset. The name at offset 8
  // does not count.
  EXPECT_EQ(s.Pos(), good + 5);

  LogCapture log(logging::LError);
  res = s.ParseAt(bad);
  EXPECT_TRUE(errors::IsEOF(res.err));
  // The position is restored on the error path too, so it ends right behind the record and not at
  // the place where the name was looked for.
  EXPECT_EQ(s.Pos(), bad + 5);
  EXPECT_EQ(log.Count("PANIC - EOF: parsing *evtx.BinXMLEntityReference"), 1u);
}

}  // namespace
}  // namespace evtx::testing
