// Whatever the bytes say, decoding stays inside the chunk and ends: sizes and
// offsets that point past the end, deep nesting, data that makes the decoder
// read the same bytes again and again, and random or mutated chunks. Run
// this binary under AddressSanitizer to catch reads outside the chunk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "evtx/render/convert.h"
#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

using evtxwriter::BinXml;
using evtxwriter::ChunkBuilder;
using evtxwriter::Guid;
using evtxwriter::Value;
namespace vt = evtxwriter;

// Decoding damaged data reports a lot; none of it matters here.
class QuietLog {
 public:
  QuietLog() : saved_(logging::gLogLevel) {
    fd_ = open("/dev/null", O_WRONLY);
    logging::SetOutputFd(fd_);
    logging::SetLogLevel(logging::LCritical);
  }
  ~QuietLog() {
    logging::SetOutputFd(STDERR_FILENO);
    logging::SetLogLevel(saved_);
    close(fd_);
  }

 private:
  int fd_;
  int64_t saved_;
};

// --- sizes and offsets past the end ---

TEST(HostileBytesTest, SizesAndOffsetsPastTheEndGiveTheDecodersError) {
  const Guid id = Guid::mustParse("12345678-1234-1234-1234-123456789abc");
  struct Case {
    std::string name;
    std::function<void(BinXml&)> body;
  } cases[] = {
      {"element name far past the end",
       [](BinXml& b) { b.fragmentHeader().openElementAt(0x7ffffff0).closeEmpty().endOfStream(); }},
      {"element name at a negative offset",
       [](BinXml& b) { b.fragmentHeader().openElementAt(0xfffffff0).closeEmpty().endOfStream(); }},
      {"name size that wraps to no characters",
       [](BinXml& b) {
         const uint32_t at = b.pos() + 4 + 9;
         b.fragmentHeader().openElement("A").closeEmpty().endOfStream();
         b.patchU16(at + 6, 0xffff);
       }},
      {"name longer than the chunk",
       [](BinXml& b) {
         const uint32_t at = b.pos() + 4 + 9;
         b.fragmentHeader().openElement("A").closeEmpty().endOfStream();
         b.patchU16(at + 6, 0x7fff);
       }},
      {"attribute name past the end",
       [](BinXml& b) {
         b.fragmentHeader().openElement("A").attributeAt(0x10000).text("x").closeEmpty().endOfStream();
       }},
      {"entity name past the end",
       [](BinXml& b) {
         b.fragmentHeader().openElement("A").closeStart().entityRefAt(0xffff).endElement().endOfStream();
       }},
      {"text longer than the chunk",
       [](BinXml& b) {
         b.fragmentHeader().openElement("A").closeStart().rawU8(0x05).rawU8(0x01).rawU16(0x7fff).endOfStream();
       }},
      {"definition past the end",
       [&](BinXml& b) {
         b.fragmentHeader();
         b.templateInstanceAt(0xfffff0);
         b.instanceData({});
         b.endOfStream();
       }},
      {"definition at a negative offset",
       [&](BinXml& b) {
         b.fragmentHeader();
         b.templateInstanceAt(0xfffffff0);
         b.instanceData({});
         b.endOfStream();
       }},
      {"definition that refers to itself",
       [&](BinXml& b) {
         b.fragmentHeader();
         const uint32_t def = b.pos() + 10;
         b.templateInstance(id, [&](BinXml& d) {
           d.openElement("R").closeStart();
           d.templateInstanceAt(def);
           d.instanceData({});
           d.endElement();
         });
         b.instanceData({});
         b.endOfStream();
       }},
      {"string value longer than the chunk",
       [&](BinXml& b) {
         TemplateBody(b,
                      [](BinXml& d) { d.openElement("A").closeStart().substitution(0, vt::StringType).endElement(); },
                      {Value::string("x").withDescriptorSize(0xffff)});
       }},
      {"embedded value longer than the chunk",
       [&](BinXml& b) {
         TemplateBody(b,
                      [](BinXml& d) { d.openElement("A").closeStart().substitution(0, vt::BinXmlType).endElement(); },
                      {Value::binXml(Bytes{0x0f, 1, 1, 0}).withDescriptorSize(0xffff), Value::uint32(1)});
       }},
      {"all descriptors of the largest value count",
       [&](BinXml& b) {
         b.fragmentHeader();
         b.templateInstance(id, [](BinXml& d) { d.openElement("A").closeEmpty(); });
         b.rawU32(65536);
       }},
  };
  QuietLog quiet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeBody(c.body);
    EXPECT_TRUE(r.err) << r.json;
  }
}

TEST(HostileBytesTest, InlineDefinitionSizeThatLiesIsStillBounded) {
  for (uint32_t size : {0u, 0x7ffffff0u, 0xffffffe0u, 0x80000000u}) {
    SCOPED_TRACE(size);
    ChunkBuilder builder;
    BinXml body = builder.newBody();
    body.fragmentHeader();
    const uint32_t def = body.templateInstance(Guid::mustParse("12345678-1234-1234-1234-123456789abc"),
                                               [](BinXml& d) { d.openElement("A").closeEmpty(); });
    body.patchU32(def + 20, size);
    body.instanceData({Value::uint32(1)});
    body.endOfStream();
    const uint32_t at = *builder.addRecord(body);
    auto chunk = LoadChunk(builder);
    QuietLog quiet;
    EventDecoder decoder(*chunk);
    decoder.Decode(at);  // the outcome depends on where the skip lands
  }
}

// --- nesting ---

TEST(NestingTest, FragmentsNestedTooDeeplyFail) {
  Bytes b;
  for (int i = 0; i < 200; ++i) b.insert(b.end(), {0x0f, 0x01, 0x01, 0x00});
  b.push_back(0x00);
  Stream s(b);
  QuietLog quiet;
  ParseResult res = s.ParseAt(0);
  EXPECT_EQ(res.err.message(), "Binary XML nested too deeply");
}

TEST(NestingTest, AttributeValuesNestedTooDeeplyFail) {
  // Each attribute value is the start of another element with an attribute,
  // all names referring to one name record: 18 bytes per level.
  BinXml b(0);
  b.raw(Bytes(16, 0)).raw(BinXml::nameRecord(u"A"));
  const uint32_t first = b.pos();
  while (b.pos() + 18 <= ChunkSize) {
    b.rawU8(0x41).rawU32(0).rawU32(16).rawU32(0).rawU8(0x06).rawU32(16);
  }
  Stream s(Place(b));
  QuietLog quiet;
  ParseResult res = s.ParseAt(first);
  EXPECT_EQ(res.err.message(), "Binary XML nested too deeply");
}

// Elements nested `depth` levels deep inside a template definition.
std::string NestedJSON(int depth) {
  return TemplateJSON([depth](BinXml& b) {
    for (int i = 0; i < depth; ++i) b.openElement("E").closeStart();
    for (int i = 0; i < depth; ++i) b.endElement();
  });
}

std::string NestedMaps(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += R"({"E":)";
  out += "{}";
  out.append(static_cast<size_t>(depth), '}');
  return out;
}

TEST(NestingTest, DeepElementsConvertUpToALimit) {
  {
    LogCapture log(logging::LError);
    EXPECT_EQ(NestedJSON(200), NestedMaps(200));
    EXPECT_TRUE(log.Entries().empty()) << log.Text();
  }
  // As deep as a chunk allows: the map stops at 256 levels.
  LogCapture log(logging::LError);
  EXPECT_EQ(NestedJSON(4800), NestedMaps(256));
  EXPECT_EQ(log.Entries(), std::vector<std::string>{"ERROR - Event map nested too deeply, conversion cut short"});
}

// --- data that makes the decoder read the same bytes many times ---

// Definitions whose skeleton refers twice to the next one: reading the first
// reads the last 2^levels times.
TEST(AmplificationTest, DefinitionsReferringTwiceToTheNextOneEnd) {
  const Guid id = Guid::mustParse("12345678-1234-1234-1234-123456789abc");
  std::function<void(BinXml&, int)> level = [&](BinXml& b, int n) {
    b.openElement("L").closeStart();
    if (n > 0) {
      const uint32_t def = b.templateInstance(id, [&](BinXml& d) { level(d, n - 1); });
      b.instanceData({});
      b.templateInstanceAt(def);
      b.instanceData({});
    }
    b.endElement();
  };
  QuietLog quiet;
  auto r = DecodeBody([&](BinXml& b) { TemplateBody(b, [&](BinXml& d) { level(d, 60); }, {}); });
  EXPECT_TRUE(r.err);
}

// Many embedded values of size 0: each reads the same long run of records
// that follows the descriptors.
TEST(AmplificationTest, EmbeddedValuesReadingTheSameRecordsEnd) {
  QuietLog quiet;
  auto r = DecodeBody([](BinXml& b) {
    b.fragmentHeader();
    b.templateInstance(Guid::mustParse("12345678-1234-1234-1234-123456789abc"),
                       [](BinXml& d) { d.openElement("R").closeStart().substitution(0, vt::BinXmlType).endElement(); });
    constexpr uint32_t kValues = 6000;
    b.rawU32(kValues);
    for (uint32_t i = 0; i < kValues; ++i) b.rawU16(0).rawU8(vt::BinXmlType).rawU8(0);
    b.openElement("X").closeStart();
    while (b.pos() < ChunkSize - 600) b.rawU8(0x04);
    b.endOfStream();
  });
  (void)r;  // bounded: whatever comes out
}

// An embedded template whose children all hold the same value, itself an
// embedded template of the same kind, several levels deep: every level
// multiplies the size of the event map.
TEST(AmplificationTest, ChildrenSharingOneLargeValueEnd) {
  const Guid id = Guid::mustParse("12345678-1234-1234-1234-123456789abc");
  constexpr int kChildren = 100;
  std::function<Value(int)> nested = [&](int n) -> Value {
    return Value::binXmlAt([&, n](BinXml& b) {
      b.fragmentHeader();
      b.templateInstance(id, [](BinXml& d) {
        d.openElement("N").closeStart();
        for (int i = 0; i < kChildren; ++i)
          d.openElement("C").closeStart().substitution(0, vt::BinXmlType).endElement();
        d.endElement();
      });
      if (n > 0) {
        b.instanceData({nested(n - 1)});
      } else {
        b.instanceData({Value::string("leaf")});
      }
      b.endOfStream();
    });
  };
  QuietLog quiet;
  LogCapture log(logging::LError);
  auto r = DecodeBody([&](BinXml& b) {
    TemplateBody(b, [](BinXml& d) { d.openElement("R").closeStart().substitution(0, vt::BinXmlType).endElement(); },
                 {nested(4)});
  });
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_LT(r.json.size(), size_t{64} << 20);
  EXPECT_EQ(log.Entries(), std::vector<std::string>{"ERROR - Event map too large, conversion cut short"});
}

// --- random and mutated chunks ---

// Usual events of several shapes, and the chunk's record offsets.
std::vector<Bytes> WriterChunks() {
  using evtxwriter::EventSpec;
  std::vector<EventSpec> events;
  for (int i = 0; i < 12; ++i) {
    EventSpec e;
    e.eventId = static_cast<uint16_t>(4600 + i);
    e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
    e.userSid = evtxwriter::Sid::mustParse("S-1-5-21-1-2-3-500");
    if (i % 3 == 0) e.qualifiers = 16384;
    switch (i % 4) {
      case 0:
        e.data = {{"Name", Value::string("value")}, {"Count", Value::uint32(3)}, {"When", Value::fileTime(1)}};
        break;
      case 1:
        e.data = {{"", Value::stringArray({"a", "b"})},
                  {"", Value::binary({1, 2, 3}), "Binary"},
                  {"", Value::uint16Array({1, 2})},
                  {"Sys", Value::sysTime(vt::SysTime{2020, 1, 3, 1, 2, 3, 4, 5})}};
        break;
      case 2:
        e.userData = evtxwriter::UserData{"Root", "urn:x", {{"A", Value::string("1")}, {"B", Value::hexInt32(2)}}};
        break;
      case 3:
        e.userDataXml = [](BinXml& b) {
          b.openElement("Plain").attribute("xmlns").text("urn:p").closeStart().text("t").entityRef("amp").endElement();
          b.endOfStream();
        };
        break;
    }
    events.push_back(e);
  }
  std::vector<Bytes> out;
  for (auto mode : {evtxwriter::NameMode::Cache, evtxwriter::NameMode::Inline}) {
    evtxwriter::EventStreamOptions options;
    options.nameMode = mode;
    for (const auto& c : evtxwriter::writeEventChunks(events, options).chunks) out.push_back(c.build());
  }
  return out;
}

std::vector<Bytes> SampleChunks() {
  std::vector<Bytes> out;
  for (const char* name : {"System.evtx", "E_Windows_system32_winevt_logs_Microsoft-Windows-CAPI2%4Operational.evtx",
                           "Microsoft-Windows-Sysmon%4Operational.evtx"}) {
    if (auto file = ReadSample(name)) {
      auto chunks = SplitChunks(*file);
      if (chunks.size() > 2) chunks.resize(2);
      out.insert(out.end(), chunks.begin(), chunks.end());
    }
  }
  return out;
}

// Decodes everything a chunk seems to hold: its tables when they load, every
// record at the offsets of the undamaged chunk, and records at random places.
void DecodeAll(const Bytes& data, const std::vector<int32_t>& offsets, std::mt19937& rng) {
  auto c = std::make_shared<Chunk>();
  c->Offset = 0x1000;
  c->Data.assign(data.begin(), data.end());
  DecodeChunkHeader(c->Data.data(), &c->Header);
  ParseChunkTables(*c, true);
  EventDecoder decoder(*c);
  for (int32_t at : offsets) {
    auto r = decoder.Decode(at);
    if (r.map) {
      ASSERT_FALSE(r.json.empty());
    }
  }
  Arena arena;
  ParseContext ctx;
  ctx.cur = ctx.eventArena = &arena;
  for (int i = 0; i < 8; ++i) {
    arena.Reset();
    ctx.depth = 0;
    encoding::MemReader r(c->Data.data(), c->Data.size(), std::uniform_int_distribution<int>(0, ChunkSize)(rng));
    ParseResult res = Parse(ctx, r, (i & 1) ? c.get() : nullptr, (i & 2) != 0);
    if (res.element != nullptr && res.element->kind == Kind::Fragment) {
      if (auto m = FragmentSableMap(*static_cast<const Fragment*>(res.element))) ToJSON(*m);
    }
  }
}

std::vector<int32_t> RecordOffsets(const Bytes& data) {
  Chunk c;
  c.Data.assign(data.begin(), data.end());
  DecodeChunkHeader(c.Data.data(), &c.Header);
  if (ParseChunkTables(c, true)) return {};
  return c.EventOffsets;
}

// Overwrites a few bytes of the record area (now and then also of the
// tables): random bytes, token-like bytes, or 16- and 32-bit fields that make
// sizes and offsets extreme or point elsewhere into the chunk.
Bytes Mutate(const Bytes& in, std::mt19937& rng) {
  static const uint8_t kSpecial[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x0c,
                                     0x0f, 0x21, 0x41, 0x7f, 0x80, 0xfe, 0xff};
  static const uint32_t kFields[] = {0, 1, 2, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff};
  Bytes out = in;
  const int n = std::uniform_int_distribution<int>(1, 12)(rng);
  const int lowest = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? 128 : 512;
  std::uniform_int_distribution<int> pos(lowest, ChunkSize - 4);
  for (int i = 0; i < n; ++i) {
    const int at = pos(rng);
    switch (rng() % 4) {
      case 0: out[at] = kSpecial[rng() % sizeof kSpecial]; break;
      case 1: out[at] = static_cast<uint8_t>(rng()); break;
      case 2: {
        const uint32_t v = rng() % 2 ? kFields[rng() % std::size(kFields)] : static_cast<uint32_t>(rng() % ChunkSize);
        evtxwriter::patchU32(out, static_cast<size_t>(at), v);
        break;
      }
      default: evtxwriter::patchU16(out, static_cast<size_t>(at), static_cast<uint16_t>(kFields[rng() % 6]));
    }
  }
  return out;
}

uint32_t Seed() {
  if (const char* s = std::getenv("EVTX_FUZZ_SEED")) return static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  return 20240101;
}

TEST(FuzzTest, MutatedWriterChunksDecodeWithoutHarm) {
  std::mt19937 rng(Seed());
  QuietLog quiet;
  for (const Bytes& chunk : WriterChunks()) {
    const auto offsets = RecordOffsets(chunk);
    ASSERT_FALSE(offsets.empty());
    for (int i = 0; i < 500; ++i) DecodeAll(Mutate(chunk, rng), offsets, rng);
  }
}

TEST(FuzzTest, MutatedSampleChunksDecodeWithoutHarm) {
  const auto chunks = SampleChunks();
  if (chunks.empty()) GTEST_SKIP() << "no samples in " << EVTX_SAMPLES_DIR;
  std::mt19937 rng(Seed() + 1);
  QuietLog quiet;
  for (const Bytes& chunk : chunks) {
    const auto offsets = RecordOffsets(chunk);
    for (int i = 0; i < 60; ++i) DecodeAll(Mutate(chunk, rng), offsets, rng);
  }
}

TEST(FuzzTest, RandomBytesDecodeWithoutHarm) {
  std::mt19937 rng(Seed() + 2);
  QuietLog quiet;
  const Bytes base = WriterChunks().front();
  const auto offsets = RecordOffsets(base);
  for (int i = 0; i < 100; ++i) {
    // A sound header and tables over random records, then all random.
    Bytes data = base;
    for (size_t j = (i % 2) ? 512 : 0; j < data.size(); ++j) data[j] = static_cast<uint8_t>(rng());
    DecodeAll(data, offsets, rng);
  }
}

}  // namespace
}  // namespace evtx::testing
