// Definitions decoded once and kept for later chunks holding the same bytes:
// shared only where the bytes and the place agree, and never pointing into
// the chunk they were first decoded from.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

using evtxwriter::BinXml;
using evtxwriter::ChunkBuilder;
using evtxwriter::Guid;
using evtxwriter::Value;

const Guid kTemplate = Guid::mustParse("66666666-2222-3333-4444-555555555555");

// <R a="fixed">text<A>%0</A><B>%1</B></R>: a name, an attribute and text
// that all stand in the definition's bytes.
void Skeleton(BinXml& b) {
  b.openElement("R").attribute("a").text("fixed").closeStart();
  b.text("text");
  b.openElement("A", 0).closeStart().substitution(0, evtxwriter::UInt32Type).endElement();
  b.openElement("B", 1).closeStart().substitution(1, evtxwriter::StringType).endElement();
  b.endElement();
}

// A chunk of two events of one definition, the first carrying it inline
// after `padding` bytes of an event of no template.
ChunkBuilder TwoEvents(uint32_t a, size_t padding = 0) {
  ChunkBuilder builder;
  if (padding > 0) {
    BinXml body = builder.newBody();
    body.fragmentHeader();
    body.openElement("P").closeStart().text(std::string(padding, 'p')).endElement();
    body.endOfStream();
    builder.addRecord(body);
  }
  BinXml body = builder.newBody();
  body.fragmentHeader();
  const uint32_t def = body.templateInstance(kTemplate, Skeleton);
  body.instanceData({Value::uint32(a), Value::string("first")});
  body.endOfStream();
  builder.addRecord(body);
  BinXml again = builder.newBody();
  again.fragmentHeader();
  again.templateInstanceAt(def);
  again.instanceData({Value::uint32(a + 1), Value::string("second")});
  again.endOfStream();
  builder.addRecord(again);
  return builder;
}

std::vector<std::string> AllJSON(Chunk& chunk) {
  EventDecoder decoder(chunk);
  std::vector<std::string> out;
  for (int32_t at : chunk.EventOffsets) out.push_back(decoder.Decode(at).json);
  return out;
}

const TemplateDefinitionData* OnlyDefinition(const Chunk& chunk) {
  const TemplateDefinitionData* found = nullptr;
  for (const auto& [offset, def] : chunk.TemplateTable) {
    if (def->Elements.size > 3) found = def;
  }
  return found;
}

TEST(KeptDefinitionsTest, ALaterChunkOfTheSameBytesSharesTheRecordsAndOutlivesTheFirst) {
  const ChunkBuilder builder = TwoEvents(10);
  auto first = LoadChunk(builder);
  const std::vector<std::string> expected = AllJSON(*first);
  ASSERT_GE(expected.size(), 2u);
  EXPECT_NE(expected[0].find(R"("A":"10")"), std::string::npos) << expected[0];
  // The first chunk's definition is only noted; the second's, met again,
  // is kept (a copy of its records); the later ones share the copy.
  auto second = LoadChunk(builder);
  auto third = LoadChunk(builder);
  auto fourth = LoadChunk(builder);
  const TemplateDefinitionData* one = OnlyDefinition(*first);
  const TemplateDefinitionData* two = OnlyDefinition(*second);
  const TemplateDefinitionData* three = OnlyDefinition(*third);
  const TemplateDefinitionData* four = OnlyDefinition(*fourth);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  ASSERT_NE(three, nullptr);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(one->keptSerial, 0u);
  EXPECT_NE(two->keptSerial, 0u);
  EXPECT_EQ(two->keptSerial, three->keptSerial);
  EXPECT_EQ(three->keptSerial, four->keptSerial);
  EXPECT_EQ(three->Elements.data, four->Elements.data) << "the kept records themselves";
  EXPECT_NE(three, four) << "each chunk has a definition of its own";
  // The other chunks' bytes overwritten and gone: the last reads nothing
  // of them.
  for (auto* gone : {&first, &second, &third}) {
    std::fill((*gone)->Data.begin(), (*gone)->Data.end(), 0xFF);
    gone->reset();
  }
  EXPECT_EQ(AllJSON(*fourth), expected);
}

TEST(KeptDefinitionsTest, TheSameDefinitionElsewhereInItsChunkIsDecodedAgain) {
  auto here = LoadChunk(TwoEvents(20));
  here = LoadChunk(TwoEvents(20));
  auto there = LoadChunk(TwoEvents(20, 40));
  there = LoadChunk(TwoEvents(20, 40));
  const TemplateDefinitionData* one = OnlyDefinition(*here);
  const TemplateDefinitionData* two = OnlyDefinition(*there);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one->keptSerial, two->keptSerial);
  EXPECT_NE(one->Elements.data, two->Elements.data);
  const std::vector<std::string> got = AllJSON(*there);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[1], AllJSON(*here)[0]);
}

TEST(KeptDefinitionsTest, WithDiagnosticsEveryChunkDecodesItsOwn) {
  SettingsGuard settings;
  LogCapture quiet(logging::LCritical);
  const ChunkBuilder builder = TwoEvents(30);
  auto first = LoadChunk(builder);
  first = LoadChunk(builder);
  first = LoadChunk(builder);  // shares the kept records
  Debug = true;
  auto second = LoadChunk(builder);
  EXPECT_NE(OnlyDefinition(*first)->Elements.data, OnlyDefinition(*second)->Elements.data);
  EXPECT_EQ(AllJSON(*second), AllJSON(*first));
}

TEST(KeptDefinitionsTest, ThreadsShareWhatAnyOfThemKeptAndFindWhatWasKeptSinceTheyLastLooked) {
  const ChunkBuilder early = TwoEvents(40);
  const ChunkBuilder late = TwoEvents(50, 24);
  // Met, kept, then shared by this third chunk.
  auto kept = LoadChunk(early);
  kept = LoadChunk(early);
  kept = LoadChunk(early);
  const TemplateDefinitionData* earlyDef = OnlyDefinition(*kept);
  ASSERT_NE(earlyDef, nullptr);
  ASSERT_NE(earlyDef->keptSerial, 0u);
  const std::vector<std::string> expected = AllJSON(*kept);
  constexpr int kThreads = 8;
  std::vector<int> same(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        auto chunk = LoadChunk(early);
        const TemplateDefinitionData* def = OnlyDefinition(*chunk);
        if (def != nullptr && def->keptSerial == earlyDef->keptSerial && def->Elements.data == earlyDef->Elements.data &&
            AllJSON(*chunk) == expected) {
          ++same[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(same, std::vector<int>(kThreads, 20));
  // A thread that listed the early definition finds the late one, kept on
  // another thread after it last looked.
  std::promise<void> listed, lateIsKept;
  uint64_t seenSerial = 0;
  std::thread finder([&] {
    auto chunk = LoadChunk(early);
    EXPECT_EQ(OnlyDefinition(*chunk)->keptSerial, earlyDef->keptSerial);
    listed.set_value();
    lateIsKept.get_future().wait();
    auto lateChunk = LoadChunk(late);
    seenSerial = OnlyDefinition(*lateChunk)->keptSerial;
  });
  listed.get_future().wait();
  auto lateKept = LoadChunk(late);
  lateKept = LoadChunk(late);
  EXPECT_NE(OnlyDefinition(*lateKept)->keptSerial, 0u);
  lateIsKept.set_value();
  finder.join();
  EXPECT_EQ(seenSerial, OnlyDefinition(*lateKept)->keptSerial);
}

}  // namespace
}  // namespace evtx::testing
