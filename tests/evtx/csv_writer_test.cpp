// Events as CSV rows, as the chunk workers make them: the quoting of
// fields, and the render plans against the rows written from the general
// conversion's map, on every sample and on shapes that vary.
#include "evtx/render/csv_writer.h"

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

// Every leaf of the map, depth first in stored order, as a field
// "key: value"; with `whole`, the EventData map as one field too (its JSON
// text, which a plan cannot hold values in).
class LeafLayout final : public CSVLayout {
 public:
  explicit LeafLayout(bool whole = false) : whole_(whole) {}
  // The leaves come first and the EventData field last, so `whole` adds one column at the end of
  // the row and leaves the others as they were.
  void WriteRow(const SableMap& event, CSVFields& out) const override {
    Leaves(event, out);
    if (!whole_) return;
    const SableElement* e = event.Find("Event");
    // An event without an Event map still gets this field: ElementField takes nullptr as an empty
    // field, so the column doesn't disappear.
    out.ElementField(e != nullptr && e->IsMap() ? e->map().Find("EventData") : nullptr);
  }

 private:
  // Recurses into submaps and writes a field for everything else, so a row has as many fields as
  // the event has leaves. An empty submap adds no field.
  static void Leaves(const SableMap& m, CSVFields& out) {
    for (const SableMap::Entry& entry : m.entries()) {
      // A map element can hold a null pointer. It is not descended into but falls through and is
      // written as a field like any other value.
      if (entry.value.IsMap() && std::get<SableMapPtr>(entry.value.storage()) != nullptr) {
        Leaves(entry.value.map(), out);
        continue;
      }
      // Key, separator and value are put as pieces of one field, so a comma or quote in the value
      // puts the quotes around the key as well.
      out.BeginField();
      out.Put(entry.key);
      out.Put(": ");
      out.PutElement(&entry.value);
      out.EndField();
    }
  }
  bool whole_;
};

// The CSV form with `layout`, rendered in the workers or not, for the life
// of the object.
class CSVChoice {
 public:
  // The initializers save the three globals before the body overwrites them. Only a pointer to the
  // layout is stored, so the layout must outlive this object.
  CSVChoice(const CSVLayout& layout, bool render)
      : form_(WorkerForm), render_(RenderInWorkers), layout_(WorkerCSV) {
    WorkerForm = EventForm::CSV;
    RenderInWorkers = render;
    WorkerCSV = &layout;
  }
  ~CSVChoice() {
    WorkerForm = form_;
    RenderInWorkers = render_;
    WorkerCSV = layout_;
  }
  // A copy would write the saved settings back a second time, perhaps over a choice made since.
  CSVChoice(const CSVChoice&) = delete;
  CSVChoice& operator=(const CSVChoice&) = delete;

 private:
  EventForm form_;
  bool render_;
  const CSVLayout* layout_;
};

// The rows of every record of a chunk's bytes ("" without a map): as the
// workers make them, and from the general conversion's map.
struct ChunkRows {
  // Both vectors have one entry per event offset, in the same order, so they can be compared
  // position by position.
  std::vector<std::string> rendered, general;
  // Counts the records whose map carries a rendered form that knows its content, which shows how
  // many rows took the plans.
  size_t planned = 0;
};

ChunkRows Rows(const Bytes& data, const CSVLayout& layout) {
  ChunkRows out;
  LogCapture log(logging::LError);
  {
    // The choice is set before the chunk is loaded and decoded, and this scope ends before the
    // second pass makes its own.
    CSVChoice choice(layout, true);
    const std::shared_ptr<Chunk> c = LoadChunk(data);
    EventDecoder decoder(*c, true);
    for (int32_t at : c->EventOffsets) {
      auto r = decoder.Decode(at);
      // With rendering on, the decoder's `json` string holds the finished CSV row. A record
      // without a map still pushes an entry, which keeps the two vectors in step.
      out.rendered.push_back(r.map ? r.json : "");
      if (r.map && r.map->rendered() != nullptr && r.map->rendered()->knows()) ++out.planned;
    }
  }
  CSVChoice choice(layout, false);
  // The same bytes are loaded again, so the second pass works on a chunk and decoder that hold
  // nothing from the first.
  const std::shared_ptr<Chunk> c = LoadChunk(data);
  EventDecoder decoder(*c, true);
  for (int32_t at : c->EventOffsets) {
    auto r = decoder.Decode(at);
    std::string row;
    // Runs while `choice` is still alive, since the layout for the row is taken from the global it
    // set.
    if (r.map) AppendEventCSV(row, *r.map);
    out.general.push_back(row);
  }
  return out;
}

// Returns the planned count because equality alone proves little: the rows would also agree if
// every record had gone the general way.
size_t ExpectPlansWriteAsTheGeneralWay(const Bytes& data, const CSVLayout& layout, const std::string& what) {
  SCOPED_TRACE(what);
  const ChunkRows rows = Rows(data, layout);
  EXPECT_EQ(rows.rendered, rows.general);
  return rows.planned;
}

std::string Row(const std::function<void(CSVFields&)>& write) {
  // The string starts with text in it to show that a row is appended to what is there, and that
  // its first field gets no comma before it.
  std::string out = "x";
  json::JsonOut o(out);
  CSVOut row(o);
  write(row);
  row.EndRow();
  return out;
}

TEST(CSVWriterTest, FieldsAreQuotedWhereTheyMustBe) {
  // Commas, quotes and line breaks bring quotes, and inner quotes are doubled. An empty field
  // leaves nothing between its commas, U+2028 passes through unquoted, and the invalid byte 0xFF
  // becomes U+FFFD.
  EXPECT_EQ(Row([](CSVFields& r) {
              r.Field("plain");
              r.Field("a,b");
              r.Field("say \"hi\"");
              r.Field("two\r\nlines");
              r.Field("");
              r.Field("Zo\xC3\xAB \xE2\x80\xA8");
              r.Field("bad \xFF byte");
            }),
            "xplain,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",,Zo\xC3\xAB \xE2\x80\xA8,bad \xEF\xBF\xBD byte\r\n");
  // Pieces of one field decide together.
  EXPECT_EQ(Row([](CSVFields& r) {
              // The first piece needs no quotes and the second does, so the opening quote must end
              // up before text that was already put.
              r.BeginField();
              r.Put("a: 1");
              r.Put(", b: 2");
              r.EndField();
              r.Field("c");
            }),
            "x\"a: 1, b: 2\",c\r\n");
  // Elements as the JSON shows them.
  TextList list{true, {"x", "y\""}};
  // The list is escaped twice: y" becomes "y\"" as JSON, then CSV doubles each quote, giving
  // ""y\"""". The null and the empty list give empty fields, and the bytes 01 02 give base64.
  const SableElement elements[] = {SableElement(Null{}), SableElement(UTCTime{1483228800, 5}), SableElement(list),
                                   SableElement(TextList{}), SableElement(evtx::Bytes{std::string("\x01\x02")})};
  EXPECT_EQ(Row([&](CSVFields& r) {
              for (const SableElement& e : elements) r.ElementField(&e);
              r.ElementField(nullptr);
            }),
            "x,2017-01-01T00:00:00.000000005Z,\"[\"\"x\"\",\"\"y\\\"\"\"\"]\",,AQI=,\r\n");
}

TEST(CSVWriterTest, EverySampleThroughPlansAsTheGeneralWay) {
  DIR* dir = opendir(EVTX_SAMPLES_DIR);
  if (dir == nullptr) GTEST_SKIP() << "no samples in " << EVTX_SAMPLES_DIR;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // The size check keeps substr in range and leaves out a file named just ".evtx".
    if (name.size() > 5 && name.substr(name.size() - 5) == ".evtx") names.push_back(name);
  }
  closedir(dir);
  // readdir gives names in no fixed order; sorting makes runs and their failures repeatable.
  std::sort(names.begin(), names.end());
  const LeafLayout leaves;
  size_t records = 0, planned = 0;
  for (const std::string& name : names) {
    auto file = ReadSample(name);
    ASSERT_TRUE(file) << name;
    const auto chunks = SplitChunks(*file);
    for (size_t i = 0; i < chunks.size(); ++i) {
      // This chunk serves only to check the header and tables and to count the records. The
      // comparison loads the bytes anew.
      auto c = std::make_shared<Chunk>();
      c->Data.assign(chunks[i].begin(), chunks[i].end());
      DecodeChunkHeader(c->Data.data(), &c->Header);
      if (c->Header.Validate() || ParseChunkTables(*c, false)) continue;  // damaged chunks are skipped
      records += c->EventOffsets.size();
      planned += ExpectPlansWriteAsTheGeneralWay(chunks[i], leaves, name + " chunk " + std::to_string(i));
      // Stops at the first chunk that differs, rather than reporting the same difference for
      // thousands of records.
      if (HasFailure()) return;
    }
  }
  // These bounds keep the test from passing on few or no records, or with most rows made without a
  // plan.
  EXPECT_GT(records, 80000u);
  EXPECT_GT(planned, records * 9 / 10);
}

TEST(CSVWriterTest, ShapesThatVaryThroughPlansAsTheGeneralWay) {
  // Slots 0, 1 and 5 are optional, and slot 4 is used twice: alone in Data, and between fixed
  // texts in Joined.
  auto skeleton = [](BinXml& b) {
    b.openElement("Event").closeStart();
    b.openElement("System").closeStart();
    b.openElement("Provider").attribute("Guid").optionalSubstitution(0, vt::GuidType).closeEmpty();
    b.openElement("EventID").attribute("Qualifiers").optionalSubstitution(1, vt::UInt16Type).closeStart();
    b.substitution(2, vt::UInt16Type).endElement();
    b.openElement("TimeCreated").attribute("SystemTime").substitution(3, vt::FileTimeType).closeEmpty();
    b.endElement();
    b.openElement("EventData").closeStart();
    b.openElement("Data").attribute("Name").text("a").closeStart().substitution(4, vt::StringType).endElement();
    b.openElement("List").closeStart().optionalSubstitution(5, vt::StringType | 0x80).endElement();
    b.openElement("Joined").closeStart().text("[, \"").substitution(4, vt::StringType).text("]").endElement();
    b.openElement("Id").closeStart().substitution(6, vt::SidType).endElement();
    b.endElement();
    b.endElement();
  };
  auto values = [&](const std::string& text) {
    // The order follows the slot numbers of the skeleton, so index 4 is the text and index 5 the
    // list.
    return std::vector<Value>{Value::guid(Guid::mustParse("01020304-0506-0708-090A-0B0C0D0E0F10")),
                              Value::uint16(16384),
                              Value::uint16(7036),
                              Value::fileTime(vt::kDefaultStartTime),
                              Value::string(text),
                              Value::stringArray({"x", "y"}),
                              Value::sid(vt::Sid::mustParse("S-1-5-18"))};
  };
  std::vector<std::vector<Value>> events;
  for (int i = 0; i < 3; ++i) events.push_back(values("v" + std::to_string(i)));
  auto nulls = values("n");
  // Just the three optional slots are nulled.
  nulls[0] = nulls[1] = nulls[5] = Value::null();
  events.push_back(nulls);
  auto swapped = values("s");
  // These values have other types than the template declares for their slots: an array for a
  // string, a string for an array, and text for a number.
  swapped[4] = Value::uint64Array({1, 2});
  swapped[5] = Value::string("one");
  swapped[2] = Value::string("<not, a number>");
  events.push_back(swapped);
  auto fewer = values("few");
  // Keeps slots 0 to 2, so the template refers to slots 3 to 6 that this instance has no values
  // for.
  fewer.resize(3);
  events.push_back(fewer);
  events.push_back(values("q\"<&>\r\n\t\x01,\uFDD0 \xC3\xAB"));
  auto odd = values("odd");
  // A lone surrogate has no valid UTF-8 form, so both ways must treat it alike.
  odd[4] = Value::string16(u"lone \xD800 surrogate");
  events.push_back(odd);
  events.push_back(values("last"));

  ChunkBuilder builder;
  builder.setNameMode(vt::NameMode::Cache);
  const Guid id = Guid::mustParse("11111111-2222-3333-4444-555555555555");
  for (const auto& v : events) {
    BinXml body = builder.newBody();
    body.fragmentHeader();
    // All nine events use one template id, so they differ in their values alone.
    body.templateInstanceCached(id, skeleton);
    body.instanceData(v);
    body.endOfStream();
    ASSERT_TRUE(builder.addRecord(body).has_value());
  }
  const Bytes data = builder.build();
  // The bound leaves room for up to three of the nine events to go the general way; their rows
  // must still match.
  EXPECT_GE(ExpectPlansWriteAsTheGeneralWay(data, LeafLayout(), "leaves"), 6u);
  // Values inside a field's JSON text leave the plan to the general way.
  EXPECT_EQ(ExpectPlansWriteAsTheGeneralWay(data, LeafLayout(true), "whole"), 0u);
  // Texts as they are, quoted where they need it, within a row of its own.
  const ChunkRows rows = Rows(data, LeafLayout());
  // Index 6 is the event with the special characters. Its text stands raw, with no JSON escapes
  // and with U+FDD0 kept, while the list appears as JSON text with its quotes doubled.
  EXPECT_EQ(rows.rendered.at(6),
            "Guid: 01020304-0506-0708-090A-0B0C0D0E0F10,Value: 7036,Qualifiers: 16384,SystemTime: 2024-01-01T00:00:00Z,"
            "\"a: q\"\"<&>\r\n\t\x01,\xEF\xB7\x90 \xC3\xAB\",\"List: [\"\"x\"\",\"\"y\"\"]\","
            "\"Joined: [, \"\"q\"\"<&>\r\n\t\x01,\xEF\xB7\x90 \xC3\xAB]\",Id: S-1-5-18\r\n");
}

}  // namespace
}  // namespace evtx::testing
