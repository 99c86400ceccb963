// One chunk buffer, loaded the way a chunk of a file is (header, string and
// template tables, record offsets), then every event converted to its event
// map and rendered as JSON, as the dump tool prints it.
//
// Inputs shorter than a chunk are zero-padded, longer ones cut. Bit 0 of the
// header checksum's first byte (offset 124, never checked by the library)
// picks the monitor tool's configuration, so one corpus covers both.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "evtx/chunk.h"
#include "evtx/settings.h"
#include "evtx/sable.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::AwaitLibraryThreads await;
  auto chunk = std::make_shared<evtx::Chunk>();
  chunk->Offset = 4096;
  chunk->Data.assign(evtx::ChunkSize, 0);
  std::memcpy(chunk->Data.data(), data, std::min<size_t>(size, evtx::ChunkSize));
  evtx::SetProfile((chunk->Data[124] & 1) != 0 ? evtx::Profile::Monitor : evtx::Profile::Dump);

  evtx::DecodeChunkHeader(chunk->Data.data(), &chunk->Header);
  if (evtx::ParseChunkTables(*chunk, false)) return 0;  // such a chunk is skipped

  std::string json;
  auto events = evtx::Chunk::Events(std::move(chunk));
  while (auto map = events->Recv()) {
    json.clear();
    evtx::AppendJSON(json, **map);
  }
  return 0;
}
