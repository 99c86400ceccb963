// One chunk buffer, loaded the way a chunk of a file is (header, string and
// template tables, record offsets), then every event converted to its event
// map and rendered as JSON, as the dump tool prints it: once through the
// general conversion and once rendered in the worker through the template's
// render plan, which must agree on every event (else the run aborts).
//
// Inputs shorter than a chunk are zero-padded, longer ones cut. Bit 0 of the
// header checksum's first byte (offset 124, never checked by the library)
// picks the monitor tool's configuration, so one corpus covers both. Bit 1
// adds a run that renders the events as XML documents (bit 2: on one line),
// for the sanitizers: its text has no other form to agree with.
#include <fmt/format.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "evtx/core/settings.h"
#include "evtx/format/chunk.h"
#include "evtx/map/sable.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::QuietLogs();
  return 0;
}

namespace {

// What the programs read of every event of the chunk.
std::string Decode(const uint8_t* data, size_t size, bool rendered) {
  auto chunk = std::make_shared<evtx::Chunk>();
  chunk->Offset = 4096;
  chunk->Data.assign(evtx::ChunkSize, 0);
  std::memcpy(chunk->Data.data(), data, std::min<size_t>(size, evtx::ChunkSize));
  evtx::SetProfile((chunk->Data[124] & 1) != 0 ? evtx::Profile::Monitor : evtx::Profile::Dump);

  evtx::DecodeChunkHeader(chunk->Data.data(), &chunk->Header);
  if (evtx::ParseChunkTables(*chunk, false)) return {};  // such a chunk is skipped

  evtx::RenderInWorkers = rendered;
  std::string seen;
  auto events = evtx::Chunk::Events(std::move(chunk));
  while (auto map = events->Recv()) {
    const evtx::SableMap& m = **map;
    evtx::AppendJSON(seen, m);
    evtx::UTCTime t;
    const bool timed = !m.GetTime(evtx::SystemTimePath(), &t);
    seen += fmt::format("\n{} {} {} {} {} {}\n", timed, t.sec, t.nsec, m.EventID(), m.EventRecordID(), m.Channel());
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::AwaitLibraryThreads await;
  const std::string general = Decode(data, size, false);
  const std::string rendered = Decode(data, size, true);
  if (general != rendered) {
    std::fprintf(stderr, "rendered events differ\ngeneral:\n%s\nrendered:\n%s\n", general.c_str(), rendered.c_str());
    std::abort();
  }
  const uint8_t flags = size > 124 ? data[124] : 0;
  if ((flags & 2) != 0) {
    evtx::WorkerForm = (flags & 4) != 0 ? evtx::EventForm::XMLLine : evtx::EventForm::XML;
    Decode(data, size, true);
    evtx::WorkerForm = evtx::EventForm::JSON;
  }
  return 0;
}
