// What the fuzzers found, each as a small fixture made with the test-side
// writer. Run under AddressSanitizer and UndefinedBehaviorSanitizer (the
// sanitizer suite does), the old faults abort these tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evtx/format/chunk.h"
#include "evtx/map/sable.h"
#include "tests/support/evtx_writer.h"

namespace {

using evtxwriter::BinXml;
using evtxwriter::ChunkBuilder;
using evtxwriter::Guid;
using evtxwriter::Value;

// The JSON lines of a chunk's events, loaded the way a file's chunk is.
std::vector<std::string> ChunkJSON(const ChunkBuilder& builder) {
  auto chunk = std::make_shared<evtx::Chunk>();
  chunk->Offset = 4096;
  const auto bytes = builder.build();
  chunk->Data.assign(bytes.begin(), bytes.end());
  evtx::DecodeChunkHeader(chunk->Data.data(), &chunk->Header);
  std::vector<std::string> out;
  if (errors::Error err = evtx::ParseChunkTables(*chunk, false)) {
    ADD_FAILURE() << err.message();
    return out;
  }
  auto events = evtx::Chunk::Events(std::move(chunk));
  while (auto map = events->Recv()) out.push_back(evtx::ToJSON(**map));
  return out;
}

// An empty name gives a key without any bytes; looking it up among keys that
// are also empty compared zero bytes through a null pointer.
TEST(FuzzFindingsTest, EmptyNamesAsKeysOfOneMap) {
  ChunkBuilder chunk;
  BinXml b = chunk.newBody();
  b.fragmentHeader();
  b.templateInstance(Guid::mustParse("0badf00d-0000-0000-0000-000000000001"), [](BinXml& d) {
    d.openElement("A");
    d.attribute("").substitution(0, evtxwriter::StringType);
    d.attribute("").substitution(1, evtxwriter::StringType);
    d.closeStart().openElement("").closeEmpty().openElement("").closeEmpty().endElement();
  });
  b.instanceData({Value::string("x"), Value::string("y")});
  b.endOfStream();
  ASSERT_TRUE(chunk.addRecord(b));
  const auto events = ChunkJSON(chunk);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("":"y")"), std::string::npos) << events[0];
}

}  // namespace
