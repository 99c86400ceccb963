// Events rendered in the chunk workers through their template's plan, as
// the programs get them, against the general conversion: the same JSON
// text, the same log entries and the same values at the known paths, for
// real files and for events made to hit each way a plan can go wrong.
#include "evtx/render/render_plan.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <set>

#include "evtx/core/utf16.h"
#include "evtx/map/json_writer.h"
#include "evtx/render/value_json.h"
#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

using evtxwriter::BinXml;
using evtxwriter::ChunkBuilder;
using evtxwriter::Guid;
using evtxwriter::Value;
namespace vt = evtxwriter;

// What a consumer can see of one record.
struct Seen {
  bool map = false;
  std::string json;
  std::string known;

  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << (s.map ? "map " : "no map ") << s.json << " | " << s.known;
}

std::string KnownValues(const SableMap& m) {
  std::string out;
  for (size_t i = 0; i < kKnownPaths; ++i) {
    const SablePath& path = *KnownPaths()[i];
    errors::Error err;
    const SableElement* e = m.Get(path, &err);
    out += path.String() + "=";
    if (e != nullptr) {
      AppendJSON(out, *e);
    } else {
      out += "missing: " + err.message();
    }
    out += "; ";
  }
  UTCTime t;
  errors::Error err = m.GetTime(SystemTimePath(), &t);
  out += err ? "time error: " + err.message() : "time " + std::to_string(t.sec) + "." + std::to_string(t.nsec);
  out += "; id " + std::to_string(m.EventID()) + "; channel " + m.Channel() + "; record " +
         std::to_string(m.EventRecordID());
  return out;
}

struct ChunkResult {
  std::vector<Seen> records;
  std::vector<std::string> log;
  int64_t conversionLeft = 0;
};

// Sets RenderInWorkers for the life of the object.
class RenderingInWorkers {
 public:
  explicit RenderingInWorkers(bool on) : saved_(RenderInWorkers) { RenderInWorkers = on; }
  ~RenderingInWorkers() { RenderInWorkers = saved_; }
  RenderingInWorkers(const RenderingInWorkers&) = delete;
  RenderingInWorkers& operator=(const RenderingInWorkers&) = delete;

 private:
  bool saved_;
};

// The chunk of these bytes with its tables, or none when its header or
// tables do not decode (the samples hold damaged chunks, which are skipped).
std::shared_ptr<Chunk> LoadSoundChunk(const Bytes& data) {
  auto c = std::make_shared<Chunk>();
  c->Data.assign(data.begin(), data.end());
  DecodeChunkHeader(c->Data.data(), &c->Header);
  if (c->Header.Validate() || ParseChunkTables(*c, false)) return nullptr;
  return c;
}

// Every record of a fresh load of the chunk's bytes, in one mode.
ChunkResult DecodeChunk(const Bytes& data, bool rendered) {
  ChunkResult out;
  const std::shared_ptr<Chunk> c = LoadSoundChunk(data);
  if (c == nullptr) return out;
  {
    RenderingInWorkers mode(rendered);
    LogCapture log(logging::LError);
    EventDecoder decoder(*c, true);
    for (int32_t at : c->EventOffsets) {
      auto r = decoder.Decode(at);
      Seen s;
      s.map = r.map != nullptr;
      if (r.map) {
        s.json = r.json;
        // A copy answers the same, before and after the first questions.
        const SableMapPtr copy = r.map->Clone();
        s.known = KnownValues(*r.map);
        EXPECT_EQ(KnownValues(*copy), s.known);
        EXPECT_EQ(ToJSON(*r.map->Clone()), s.json);
      }
      out.records.push_back(std::move(s));
    }
    out.log = log.Entries();
  }
  out.conversionLeft = c->ConversionLeft;
  return out;
}

// Both modes agree on every record; returns how many took a plan.
size_t ExpectSameInBothModes(const Bytes& data, const std::string& what) {
  SCOPED_TRACE(what);
  const ChunkResult general = DecodeChunk(data, false);
  const ChunkResult rendered = DecodeChunk(data, true);
  EXPECT_EQ(general.log, rendered.log);
  EXPECT_EQ(general.conversionLeft, rendered.conversionLeft);
  EXPECT_EQ(general.records.size(), rendered.records.size());
  for (size_t i = 0; i < std::min(general.records.size(), rendered.records.size()); ++i) {
    EXPECT_EQ(general.records[i], rendered.records[i]) << "record " << i;
  }
  return rendered.records.size();
}

// Every map of a fresh load of the chunk's bytes, rendered as the workers
// render them; the chunk is gone when they are returned.
std::vector<SableMapPtr> RenderedMaps(const Bytes& data) {
  std::vector<SableMapPtr> maps;
  const std::shared_ptr<Chunk> c = LoadSoundChunk(data);
  if (c == nullptr) return maps;
  RenderingInWorkers mode(true);
  EventDecoder decoder(*c, true);
  for (int32_t at : c->EventOffsets) {
    auto r = decoder.Decode(at);
    if (r.map) maps.push_back(std::move(r.map));
  }
  return maps;
}

// How many of a chunk's records came through a plan (maps without entries).
size_t PlannedRecords(const Bytes& data) {
  LogCapture quiet(logging::LCritical);
  const std::vector<SableMapPtr> maps = RenderedMaps(data);
  return static_cast<size_t>(std::count_if(maps.begin(), maps.end(), [](const SableMapPtr& m) {
    return m->rendered() != nullptr && m->rendered()->knows();
  }));
}

TEST(RenderPlanTest, EverySampleRendersAsTheGeneralConversion) {
  DIR* dir = opendir(EVTX_SAMPLES_DIR);
  if (dir == nullptr) GTEST_SKIP() << "no samples in " << EVTX_SAMPLES_DIR;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 5 && name.substr(name.size() - 5) == ".evtx") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  size_t records = 0, planned = 0;
  for (const std::string& name : names) {
    auto file = ReadSample(name);
    ASSERT_TRUE(file) << name;
    const auto chunks = SplitChunks(*file);
    for (size_t i = 0; i < chunks.size(); ++i) {
      records += ExpectSameInBothModes(chunks[i], name + " chunk " + std::to_string(i));
      planned += PlannedRecords(chunks[i]);
      if (HasFailure()) return;
    }
  }
  // Real events nearly all take a plan (the first of a chunk whose embedded
  // definition is not yet kept by the chunk does not).
  EXPECT_GT(records, 80000u);
  EXPECT_GT(planned, records * 9 / 10);
}

// --- made events: one definition, values of every kind, shapes that vary ---

const Guid kTemplate = Guid::mustParse("11111111-2222-3333-4444-555555555555");
const Guid kInner = Guid::mustParse("66666666-7777-8888-9999-AAAAAAAAAAAA");

void SystemPart(BinXml& b) {
  b.openElement("System").closeStart();
  b.openElement("Provider").attribute("Name").text("P<&>").attribute("Guid").optionalSubstitution(0, vt::GuidType);
  b.closeEmpty();
  b.openElement("EventID").attribute("Qualifiers").optionalSubstitution(1, vt::UInt16Type).closeStart();
  b.substitution(2, vt::UInt16Type).endElement();
  b.openElement("TimeCreated").attribute("SystemTime").substitution(3, vt::FileTimeType).closeEmpty();
  b.openElement("EventRecordID").closeStart().substitution(4, vt::UInt64Type).endElement();
  b.openElement("Channel").closeStart().substitution(5, vt::StringType).endElement();
  b.endElement();
}

// Text joined with values, values as attributes, lists, an embedded
// instance, and an element named after a value's text.
void Skeleton(BinXml& b) {
  b.openElement("Event").attribute("xmlns").text(vt::kEventNamespace).closeStart();
  SystemPart(b);
  b.openElement("EventData").closeStart();
  b.openElement("Joined").closeStart().text("a \"b\" ").substitution(6, vt::StringType).text(" <c>").endElement();
  b.openElement("Twice").closeStart().substitution(6, vt::StringType).substitution(7, vt::Int32Type).endElement();
  b.openElement("List").closeStart().optionalSubstitution(8, vt::StringType | 0x80).endElement();
  b.openElement("Hex").attribute("V").substitution(9, vt::HexInt32Type).closeEmpty();
  b.openElement("Data").attribute("Name").text("Param").closeStart().substitution(7, vt::Int32Type).endElement();
  b.openElement("Tail").closeStart().substitution(10, vt::StringType).endElement();
  b.openElement("Bin").closeStart().optionalSubstitution(11, vt::BinaryType).endElement();
  b.openElement("Nested").closeStart().substitution(12, vt::BinXmlType).endElement();
  b.openElement("Sys").closeStart().substitution(13, vt::SysTimeType).endElement();
  b.endElement();
  b.endElement();
}

void InnerSkeleton(BinXml& b) {
  b.openElement("Inner").attribute("Id").substitution(0, vt::SidType).closeStart();
  b.openElement("Text").closeStart().substitution(1, vt::StringType).endElement();
  b.endElement();
}

// The same with an element named after a value's text: the key order then
// depends on the value, so no plan serves it.
void NamedByValueSkeleton(BinXml& b) {
  b.openElement("Event").closeStart();
  b.openElement("EventData").closeStart();
  b.openElement("Joined").closeStart().substitution(0, vt::StringType).endElement();
  b.openElement("Data").attribute("Name").substitution(1, vt::StringType).closeStart();
  b.substitution(2, vt::Int32Type).endElement();
  b.endElement();
  b.endElement();
}

struct MadeEvent {
  Guid id;
  std::function<void(BinXml&)> skeleton;
  std::vector<Value> values;
};

Value Inner(const std::string& text) {
  return Value::binXmlAt([text](BinXml& b) {
    b.fragmentHeader();
    b.templateInstanceCached(kInner, InnerSkeleton);
    b.instanceData({Value::sid(vt::Sid::mustParse("S-1-5-21-7-8-9-500")), Value::string(text)});
    b.endOfStream();
  });
}

std::vector<Value> Values(const std::string& joined, const std::string& name) {
  return {Value::guid(Guid::mustParse("01020304-0506-0708-090A-0B0C0D0E0F10")),
          Value::uint16(16384),
          Value::uint16(7036),
          Value::fileTime(vt::kDefaultStartTime + 17),
          Value::uint64(99),
          Value::string("System"),
          Value::string(joined),
          Value::int32(-5),
          Value::stringArray({"x", "y\"z"}),
          Value::hexInt32(0xBEEF),
          Value::string(name),
          Value::binary({0xDE, 0xAD}),
          Inner("in <" + joined + ">"),
          Value::sysTime({2024, 2, 3, 29, 4, 5, 6, 7})};
}

Bytes Chunk(const std::vector<MadeEvent>& events) {
  ChunkBuilder builder;
  builder.setNameMode(vt::NameMode::Cache);
  for (const MadeEvent& e : events) {
    BinXml body = builder.newBody();
    body.fragmentHeader();
    body.templateInstanceCached(e.id, e.skeleton);
    body.instanceData(e.values);
    body.endOfStream();
    EXPECT_TRUE(builder.addRecord(body).has_value());
  }
  return builder.build();
}

Bytes Chunk(const std::vector<std::vector<Value>>& events, const std::function<void(BinXml&)>& skeleton = Skeleton) {
  std::vector<MadeEvent> made;
  for (const auto& values : events) made.push_back({kTemplate, skeleton, values});
  return Chunk(made);
}

TEST(RenderPlanTest, ValuesOfEveryKindAndShapesThatVary) {
  std::vector<std::vector<Value>> events;
  // The same shape again and again: the plan is reused.
  for (int i = 0; i < 4; ++i) events.push_back(Values("v" + std::to_string(i), "Param"));
  // Texts that need escaping, surrogates, separators and the characters
  // the plans use as placeholders, coming from values.
  events.push_back(Values("q\"\\\n\t\x01<>&\u2028\u2029\U0001F600\uFDD0\uFDEF\uFDD1", "Param"));
  // Values of other categories in the same slots: null, list for text...
  auto nulls = Values("n", "Param");
  nulls[0] = Value::null();
  nulls[1] = Value::null();
  nulls[8] = Value::null();
  nulls[11] = Value::null();
  events.push_back(nulls);
  auto swapped = Values("s", "Param");
  swapped[6] = Value::uint64Array({1, 2, 3});
  swapped[7] = Value::fileTime(vt::kDefaultStartTime);
  swapped[5] = Value::uint16Array({7});
  swapped[4] = Value::string("not a number");
  events.push_back(swapped);
  // Sizes, reals, flags and arrays of every element type, in text, in
  // attributes, joined with text and at the known paths.
  {
    const auto sids = {Value::sid(vt::Sid::mustParse("S-1-5-18")), Value::sid(vt::Sid::mustParse("S-1-0"))};
    auto kinds = Values("k", "Param");
    kinds[2] = Value::sizeT(0x214, 4);
    kinds[4] = Value::boolRaw(-1);
    kinds[5] = Value::real32(-1.5f);
    kinds[6] = Value::array(vt::GuidType, {Value::guid(Guid::mustParse("01020304-0506-0708-090A-0B0C0D0E0F10"))});
    kinds[7] = Value::sizeT(0, 8);
    kinds[8] = Value::array(vt::SidType, sids);
    kinds[9] = Value::boolRaw(2);
    kinds[10] = Value::real32(3.4e38f);
    kinds[11] = Value::array(vt::FileTimeType, {Value::fileTime(vt::kDefaultStartTime + 3), Value::fileTime(0)});
    kinds[13] = Value::array(vt::SysTimeType, {Value::sysTime({2024, 2, 3, 29, 4, 5, 6, 7})});
    events.push_back(kinds);
    kinds[2] = Value::array(vt::UInt32Type, {Value::uint32(1), Value::uint32(2), Value::uint32(3)});
    kinds[3] = Value::array(vt::HexInt64Type, {Value::hexInt64(5)});
    kinds[6] = Value::array(vt::BoolType, {Value::boolRaw(0), Value::boolRaw(16)});
    kinds[7] = Value::array(vt::Real64Type, {Value::real64(0.5), Value::real64(-2)});
    kinds[8] = Value::array(vt::Int8Type, {});
    kinds[9] = Value::array(vt::SizeTType, {Value::sizeT(1, 4), Value::sizeT(0xABC, 4), Value::sizeT(0, 4)});
    kinds[11] = Value::raw(vt::Int32Type | vt::ArrayType, {1, 2, 3});  // not whole elements
    kinds[13] = Value::array(vt::Real32Type, {Value::real32(0.25f)});
    events.push_back(kinds);
  }
  // Integers of every length, both signs and the extremes.
  for (const auto& [u, i] : std::vector<std::pair<uint64_t, int64_t>>{
           {0, 0}, {9, -9}, {10, 10}, {99, -99}, {100, 100}, {999, -999}, {1000, 1000}, {9999, -9999},
           {10000, 10000}, {99999, -99999}, {100000, 100000}, {999999, -999999}, {1000000, 1000000},
           {UINT64_MAX, INT64_MIN}}) {
    auto ints = Values("i", "Param");
    ints[4] = Value::uint64(u);
    ints[7] = Value::int64(i);
    events.push_back(ints);
  }
  // An embedded value that is no instance, and one of another template.
  auto plain = Values("p", "Param");
  plain[12] = Value::string("flat");
  events.push_back(plain);
  // Missing values: fewer than the definition refers to.
  auto fewer = Values("f", "Param");
  fewer.resize(8);
  events.push_back(fewer);
  events.push_back(Values("again", "Param"));
  std::vector<MadeEvent> made;
  for (const auto& values : events) made.push_back({kTemplate, Skeleton, values});
  // Names that collide with a fixed key or hold placeholder characters.
  const Guid named = Guid::mustParse("BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF");
  for (const char* name : {"Joined", "Other", "\uFDD0\uFDE0\uFDE0\uFDE0\uFDE1"}) {
    made.push_back({named, NamedByValueSkeleton, {Value::string("j"), Value::string(name), Value::int32(3)}});
  }
  made.push_back({kTemplate, Skeleton, Values("last", "Param")});
  const Bytes data = Chunk(made);
  ExpectSameInBothModes(data, "made events");
  // The first event of the chunk and those named after a value take the
  // general way, and so do those with values no plan can stand for.
  EXPECT_GE(PlannedRecords(data), 7u);
}

TEST(RenderPlanTest, FixedTextWithPlaceholderCharactersTakesTheGeneralWay) {
  auto skeleton = [](BinXml& b) {
    b.openElement("Event").closeStart();
    b.openElement("A").closeStart().text("\uFDD0\uFDE0\uFDE0\uFDE0\uFDE0").substitution(0, vt::StringType);
    b.endElement();
    b.openElement("B").closeStart().text("[\"\uFDD1\uFDE0\uFDE0\uFDE0\uFDE0\"]").endElement();
    b.endElement();
  };
  const Bytes data = Chunk({{Value::string("x")}, {Value::string("y")}}, skeleton);
  ExpectSameInBothModes(data, "placeholder characters in the definition");
  EXPECT_EQ(PlannedRecords(data), 0u);
}

TEST(RenderPlanTest, BudgetsAreSpentAsByTheGeneralConversion) {
  // Large values cost budget by size: a chunk of them runs out of its
  // share part way, at the same record and with the same report.
  auto skeleton = [](BinXml& b) {
    b.openElement("Event").closeStart();
    for (int i = 0; i < 960; ++i) b.openElement("D").closeStart().substitution(0, vt::StringType).endElement();
    b.endElement();
  };
  std::vector<std::vector<Value>> events;
  for (int i = 0; i < 11; ++i) events.push_back({Value::string(std::string(2000 + i, 'x'))});
  const Bytes data = Chunk(events, skeleton);
  const ChunkResult general = DecodeChunk(data, false);
  ASSERT_FALSE(general.log.empty()) << "the chunk's share is meant to run out";
  ExpectSameInBothModes(data, "large values");

  // One event past the event budget on its own.
  auto wide = [](BinXml& b) {
    b.openElement("Event").closeStart();
    for (int i = 0; i < 400; ++i) b.openElement("E").closeStart().substitution(0, vt::StringType).endElement();
    b.endElement();
  };
  ExpectSameInBothModes(Chunk({{Value::string(std::string(12000, 'y'))}, {Value::string("small")}}, wide),
                        "an event past its budget");
}

// Plans are shared between chunks: one definition decoded in chunk after
// chunk gets one plan. Definitions under one GUID that differ in a single
// record, each in a chunk of its own, must each keep their own JSON; and
// the same definition with its names at other offsets renders the same.
TEST(RenderPlanTest, DefinitionsDifferingInOneRecordAcrossChunks) {
  using Skeleton = std::function<void(BinXml&)>;
  auto around = [](const Skeleton& inner) -> Skeleton {
    return [inner](BinXml& b) {
      b.openElement("Event").closeStart();
      b.openElement("EventData").closeStart();
      inner(b);
      b.endElement();
      b.endElement();
    };
  };
  auto textThen = [](const char* name, const char* text, int index) {
    return [=](BinXml& b) {
      b.openElement(name).closeStart().text(text).substitution(index, vt::StringType).endElement();
    };
  };
  auto entityThen = [](const char* entity) {
    return [=](BinXml& b) {
      b.openElement("A").closeStart().entityRef(entity).substitution(0, vt::StringType).endElement();
    };
  };
  const std::vector<std::pair<std::string, Skeleton>> variants = {
      {"base", around(textThen("A", "t", 0))},
      {"other name", around(textThen("B", "t", 0))},
      {"other text", around(textThen("A", "u", 0))},
      {"other value", around(textThen("A", "t", 1))},
      {"attribute",
       around([](BinXml& b) { b.openElement("A").attribute("t").substitution(0, vt::StringType).closeEmpty(); })},
      {"attribute of several records", around([](BinXml& b) {
         b.openElement("A").attribute("t").entityRef("quot").substitution(0, vt::StringType).entityRef("quot");
         b.closeEmpty();
       })},
      {"attribute of other records", around([](BinXml& b) {
         b.openElement("A").attribute("t").text("<").substitution(0, vt::StringType).text(">").closeEmpty();
       })},
      {"entity", around(entityThen("amp"))},
      {"other entity", around(entityThen("lt"))},
      {"nested", around([](BinXml& b) {
         b.openElement("A").closeStart().openElement("n").closeStart().substitution(0, vt::StringType).endElement();
         b.endElement();
       })},
  };
  const Guid id = Guid::mustParse("12121212-3434-5656-7878-9A9A9A9A9A9A");
  std::set<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [what, skeleton] : variants) {
      ChunkBuilder builder;
      builder.setNameMode(round == 0 ? vt::NameMode::Inline : vt::NameMode::Cache);
      // In the second round another definition comes first, so the names
      // stand at other offsets (or are referred to where it defined them).
      if (round == 1) {
        BinXml body = builder.newBody();
        body.fragmentHeader();
        body.templateInstanceCached(kInner, around([](BinXml& b) {
          b.openElement("A").closeStart().openElement("B").closeStart().substitution(0, vt::StringType);
          b.endElement();
          b.endElement();
        }));
        body.instanceData({Value::string("first")});
        body.endOfStream();
        ASSERT_TRUE(builder.addRecord(body).has_value());
      }
      for (const char* value : {"x", "y"}) {
        BinXml body = builder.newBody();
        body.fragmentHeader();
        body.templateInstanceCached(id, skeleton);
        body.instanceData({Value::string(value), Value::string(std::string(value) + "2")});
        body.endOfStream();
        ASSERT_TRUE(builder.addRecord(body).has_value());
      }
      const Bytes data = builder.build();
      ExpectSameInBothModes(data, what + " in round " + std::to_string(round));
      EXPECT_GE(PlannedRecords(data), 1u) << what;
      // Every variant renders differently; the rounds render alike. (The
      // record list ends past the records: the last map is the last event.)
      std::string last;
      for (const Seen& record : DecodeChunk(data, true).records) {
        if (record.map) last = record.json;
      }
      if (round == 0) {
        EXPECT_TRUE(seen.insert(last).second) << what << ": " << last;
      } else {
        EXPECT_EQ(seen.count(last), 1u) << what << ": " << last;
      }
    }
  }
}

TEST(RenderPlanTest, ManyEmbeddedInstancesInOneEvent) {
  // Each embedded instance's values follow its parent's, in value order,
  // however many there are; null and plain values stand between them.
  auto skeleton = [](BinXml& b) {
    b.openElement("Event").closeStart();
    for (int i = 0; i < 7; ++i) {
      b.openElement("N").closeStart().substitution(static_cast<uint16_t>(i), vt::BinXmlType).endElement();
    }
    b.openElement("T").closeStart().substitution(7, vt::StringType).endElement();
    b.endElement();
  };
  std::vector<std::vector<Value>> events;
  for (int e = 0; e < 3; ++e) {
    std::vector<Value> values;
    for (int i = 0; i < 7; ++i) {
      if (e == 1 && i == 2) {
        values.push_back(Value::null());
      } else {
        values.push_back(Inner("e" + std::to_string(e) + "i" + std::to_string(i)));
      }
    }
    values.push_back(Value::string("tail" + std::to_string(e)));
    events.push_back(values);
  }
  const Bytes data = Chunk(events, skeleton);
  ExpectSameInBothModes(data, "seven embedded instances");
  EXPECT_GE(PlannedRecords(data), 2u);
}

TEST(RenderPlanTest, DefinitionTooLargeToShareKeepsItsPlanInTheChunk) {
  // One long name used again and again: the definition is small in the
  // chunk, but its names' text is not.
  const std::string name(2000, 'n');
  auto skeleton = [&name](BinXml& b) {
    b.openElement("Event").closeStart();
    for (int i = 0; i < 40; ++i) b.openElement(name).closeStart().substitution(0, vt::StringType).endElement();
    b.endElement();
  };
  const Bytes data = Chunk({{Value::string("x")}, {Value::string("y")}, {Value::string("z")}}, skeleton);
  ExpectSameInBothModes(data, "a definition with a long name many times");
  EXPECT_GE(PlannedRecords(data), 2u);
}

TEST(RenderPlanTest, MapsOutliveTheirChunkAndTheSharedCacheStartingAfresh) {
  const std::vector<SableMapPtr> kept = RenderedMaps(Chunk({Values("a", "Param"), Values("b", "Param")}));
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_TRUE(kept[0]->rendered() != nullptr && kept[0]->rendered()->knows());
  std::vector<std::string> before;
  for (const SableMapPtr& m : kept) before.push_back(ToJSON(*m) + " | " + KnownValues(*m));

  // Plans of large, all different definitions fill the shared cache past
  // its bound, so that it lets go of the plans it held.
  for (int i = 0; i < 250; ++i) {
    const std::string name = "n" + std::to_string(i) + std::string(24000, 'x');
    auto skeleton = [&name](BinXml& b) {
      b.openElement("Event").closeStart().openElement(name).closeStart().substitution(0, vt::StringType);
      b.endElement().endElement();
    };
    EXPECT_EQ(RenderedMaps(Chunk({{Value::string("v")}}, skeleton)).size(), 1u);
  }

  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(ToJSON(*kept[i]) + " | " + KnownValues(*kept[i]), before[i]);
  }
}

TEST(RenderPlanTest, AMapMovedFromKeepsWhatItShowedAndSoDoesItsNewHolder) {
  std::vector<SableMapPtr> maps = RenderedMaps(Chunk({Values("a", "Param")}));
  ASSERT_EQ(maps.size(), 1u);
  const std::string shown = ToJSON(*maps[0]) + " | " + KnownValues(*maps[0]);
  SableMap moved(std::move(*maps[0]));
  EXPECT_EQ(ToJSON(moved) + " | " + KnownValues(moved), shown);
  SableMap assigned;
  assigned = std::move(moved);
  EXPECT_EQ(ToJSON(assigned) + " | " + KnownValues(assigned), shown);
  maps.clear();
  EXPECT_EQ(ToJSON(assigned) + " | " + KnownValues(assigned), shown);
}

}  // namespace
// Strings go eight units at a time and end with an overlapping group:
// whatever length, and wherever a unit needing a look stands, the text is
// the converted string escaped.
TEST(RenderPlanTest, StringValuesWriteTheirConvertedTextEscaped) {
  const std::vector<std::vector<uint16_t>> odd = {{'"'}, {'\\'}, {'<'}, {'&'}, {0x01}, {0x7F}, {0xE9}, {0x2028},
                                                  {0xD83D, 0xDE00}, {0xD800}, {0x100}, {0}};
  for (size_t n = 0; n <= 26; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      for (const auto& unit : odd) {
        std::vector<uint16_t> units;
        for (size_t i = 0; i < n; ++i) units.push_back(static_cast<uint16_t>('a' + i % 26));
        if (at < n) units.insert(units.begin() + static_cast<std::ptrdiff_t>(at), unit.begin(), unit.end());
        std::vector<uint8_t> bytes;
        for (uint16_t u : units) bytes.insert(bytes.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
        std::string text;
        AppendUTF16(text, bytes.data(), units.size());
        std::string want, got;
        {
          json::JsonOut out(want);
          json::PutStringBody(out, text);
        }
        {
          json::JsonOut out(got);
          PutUTF16Body(out, bytes.data(), units.size());
        }
        ASSERT_EQ(got, want) << "length " << n << ", unit " << unit[0] << " at " << at;
      }
    }
  }
}

}  // namespace evtx::testing
