// vigil_feed FILE RATE SECONDS [DELAY_MS]: plays the system writing a live
// event log. Creates FILE with one logon event, waits DELAY_MS (default 0),
// then appends RATE logon events per second for SECONDS, in batches every
// 10 ms, each batch written as the system writes it: the new records, then
// the chunk's header and tables, then the file header when a chunk was
// added. Ends by printing "written=N last=ID chunks=C end_ns=T", T being the
// wall clock time of the last write in nanoseconds since 1970.
//
// The chunks are built before the timed part, which then only copies bytes,
// so the feeder takes little of the processor time it measures against.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/vigil/live_file.h"

namespace {

using namespace std::chrono;
using evtxwriter::ChunkBuilder;
using evtxwriter::Value;

// A logon event the size of a real one.
evtxwriter::EventSpec Logon(uint64_t recordId) {
  evtxwriter::EventSpec e;
  e.providerGuid = evtxwriter::Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  e.eventId = 4624;
  e.version = 2;
  e.task = 12544;
  e.keywords = 0x8020000000000000ULL;
  e.recordId = recordId;
  e.timeCreated = vigiltest::TimeOf(recordId);
  e.processId = 668;
  e.threadId = 712;
  e.computer = "WKS-042.corp.example.com";
  e.data = {
      {"SubjectUserSid", Value::sid(evtxwriter::Sid::mustParse("S-1-5-18"))},
      {"SubjectUserName", Value::string("WKS-042$")},
      {"SubjectDomainName", Value::string("CORP")},
      {"SubjectLogonId", Value::hexInt64(0x3E7)},
      {"TargetUserName", Value::string("alice")},
      {"TargetDomainName", Value::string("CORP")},
      {"TargetLogonId", Value::hexInt64(0x1A2B3C00ULL + recordId)},
      {"LogonType", Value::uint32(3)},
      {"LogonProcessName", Value::string("NtLmSsp ")},
      {"AuthenticationPackageName", Value::string("NTLM")},
      {"WorkstationName", Value::string("WKS-042")},
      {"ProcessName", Value::string("C:\\Windows\\System32\\svchost.exe")},
      {"IpAddress", Value::string("10.20.30." + std::to_string(recordId % 250))},
      {"IpPort", Value::string(std::to_string(49152 + recordId % 16000))},
  };
  return e;
}

// A full chunk as it will finally be, and its records.
struct PreparedChunk {
  evtxwriter::Bytes image;
  std::vector<evtxwriter::RecordInfo> records;
};

// Chunks holding the records 1..count, each filled as far as it goes.
std::vector<PreparedChunk> Prepare(uint64_t count) {
  std::vector<PreparedChunk> out;
  ChunkBuilder chunk;
  chunk.setChecksums(false);
  auto finish = [&] {
    out.push_back(PreparedChunk{chunk.build(), chunk.records()});
    chunk = ChunkBuilder();
    chunk.setChecksums(false);
  };
  for (uint64_t id = 1; id <= count; ++id) {
    if (!evtxwriter::addEvent(chunk, Logon(id))) {
      finish();
      evtxwriter::addEvent(chunk, Logon(id));
    }
  }
  finish();
  return out;
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Makes the records first..last-1 of `chunk` (indexes) appear in the file,
// the chunk's header then saying it ends at record last-1.
void Reveal(vigiltest::LiveFile& file, uint16_t slot, const PreparedChunk& chunk, size_t first, size_t last) {
  const uint64_t at = vigiltest::LiveFile::ChunkOffset(slot);
  const auto& from = chunk.records[first];
  const auto& end = chunk.records[last - 1];
  file.WriteAt(at + from.offset, chunk.image.data() + from.offset, end.offset + end.size - from.offset);
  uint8_t head[ChunkBuilder::kFirstRecordOffset];
  std::copy(chunk.image.begin(), chunk.image.begin() + sizeof head, head);
  PutU64(head + 16, end.id);                // last record number
  PutU64(head + 32, end.id);                // last record identifier
  PutU32(head + 44, end.offset);            // last record offset
  PutU32(head + 48, end.offset + end.size);  // free space
  file.WriteAt(at, head, sizeof head);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE RATE SECONDS [DELAY_MS]\n", argv[0]);
    return 2;
  }
  const double rate = std::atof(argv[2]);
  const double seconds = std::atof(argv[3]);
  const int delayMs = argc > 4 ? std::atoi(argv[4]) : 0;
  const uint64_t total = 1 + static_cast<uint64_t>(rate * seconds);
  const std::vector<PreparedChunk> chunks = Prepare(total);

  vigiltest::LiveFile file(argv[1]);
  uint16_t slot = 0;
  size_t shown = 1;  // records of chunks[slot] already in the file
  Reveal(file, slot, chunks[0], 0, 1);
  file.WriteHeader(1);
  std::this_thread::sleep_for(milliseconds(delayMs));

  const auto start = steady_clock::now();
  uint64_t written = 1;
  int64_t endNs = 0;
  while (written < total) {
    const double elapsed = duration<double>(steady_clock::now() - start).count();
    uint64_t due = std::min<uint64_t>(total, 1 + static_cast<uint64_t>(rate * elapsed));
    while (written < due) {
      const PreparedChunk& chunk = chunks[slot];
      if (shown == chunk.records.size()) {
        // Full: the next chunk begins, and the header counts it.
        ++slot;
        shown = 0;
        const size_t take = std::min<uint64_t>(chunks[slot].records.size(), due - written);
        Reveal(file, slot, chunks[slot], 0, take);
        file.WriteHeader(static_cast<uint16_t>(slot + 1));
        shown = take;
        written += take;
        continue;
      }
      const size_t take = std::min<uint64_t>(chunk.records.size() - shown, due - written);
      Reveal(file, slot, chunk, shown, shown + take);
      shown += take;
      written += take;
    }
    endNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    if (written < total) std::this_thread::sleep_for(milliseconds(10));
  }
  std::printf("written=%llu last=%llu chunks=%u end_ns=%lld\n", static_cast<unsigned long long>(written),
              static_cast<unsigned long long>(written), slot + 1u, static_cast<long long>(endNs));
  return 0;
}
