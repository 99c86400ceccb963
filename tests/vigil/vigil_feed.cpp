// vigil_feed FILE RATE SECONDS [DELAY_MS [SLOTS [CLEAR_AT [ROTATE_AT]]]]:
// plays the system writing a live event log. Creates FILE with one logon
// event, waits DELAY_MS (default 0), then appends RATE logon events per
// second for SECONDS, in batches every 10 ms, each batch written as the
// system writes it: the new records, then the chunk's header and tables,
// then the file header when a chunk was added. With SLOTS (default 0: no
// limit) the log is circular: once it holds SLOTS chunks, each new chunk
// overwrites the oldest. Ends by printing "written=N last=ID chunks=C
// end_ns=T", N counting every record written, ID being the last record of
// the log at FILE, C the chunks written, T the wall clock time of the last
// write in nanoseconds since 1970.
//
// CLEAR_AT seconds into the feeding (0: never) the log is cleared as the
// service clears one: emptied in place and begun anew from record 1, a day
// later in its records' times (era 1). ROTATE_AT seconds in (0: never) it
// is renamed FILE.1 and a new log begun at FILE (era 2). Each happens
// between two batches, one batch interval after the last write. Then a
// second line "cleared_after=K rotated_after=R" gives the last record
// written to the log before each (0 when it did not happen).
//
// One chunk is built before the timed part; every chunk written is a copy
// of it with the record identifiers and times put in, so the feeder takes
// little of the processor time it measures against, at any rate.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/vigil/live_file.h"

namespace {

using namespace std::chrono;
using evtxwriter::ChunkBuilder;
using evtxwriter::Value;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A logon event the size of a real one, the `index`th of its chunk.
evtxwriter::EventSpec Logon(uint64_t recordId, uint64_t timeCreated, uint64_t index) {
  evtxwriter::EventSpec e;
  e.providerGuid = evtxwriter::Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  e.eventId = 4624;
  e.version = 2;
  e.task = 12544;
  e.keywords = 0x8020000000000000ULL;
  e.recordId = recordId;
  e.timeCreated = timeCreated;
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
      {"TargetLogonId", Value::hexInt64(0x1A2B3C00ULL + index)},
      {"LogonType", Value::uint32(3)},
      {"LogonProcessName", Value::string("NtLmSsp ")},
      {"AuthenticationPackageName", Value::string("NTLM")},
      {"WorkstationName", Value::string("WKS-042")},
      {"ProcessName", Value::string("C:\\Windows\\System32\\svchost.exe")},
      {"IpAddress", Value::string("10.20.30." + std::to_string(100 + index % 100))},
      {"IpPort", Value::string(std::to_string(50000 + index))},
  };
  return e;
}

// Values no real record holds, so that where the template's records carry
// their identifiers and times can be found by looking for them.
constexpr uint64_t kMarkId = 0x5A5A5A5A00000000ULL;
constexpr uint64_t kMarkTime = 0x05A5A5A500000000ULL;

// One full chunk, and where each record carries its identifier and its
// creation time (record header and event body alike).
struct Template {
  evtxwriter::Bytes image;
  std::vector<evtxwriter::RecordInfo> records;
  std::vector<std::vector<uint32_t>> idAt, timeAt;
};

std::vector<uint32_t> Find(const evtxwriter::Bytes& image, const evtxwriter::RecordInfo& r, uint64_t value) {
  std::vector<uint32_t> at;
  for (uint32_t i = r.offset; i + 8 <= r.offset + r.size; ++i) {
    uint64_t v;
    std::memcpy(&v, image.data() + i, 8);
    if (v == value) at.push_back(i);
  }
  return at;
}

Template MakeTemplate() {
  ChunkBuilder chunk;
  chunk.setChecksums(false);
  for (uint64_t i = 0;; ++i) {
    if (!evtxwriter::addEvent(chunk, Logon(kMarkId + i, kMarkTime + i, i))) break;
  }
  Template t{chunk.build(), chunk.records(), {}, {}};
  for (size_t i = 0; i < t.records.size(); ++i) {
    t.idAt.push_back(Find(t.image, t.records[i], kMarkId + i));
    t.timeAt.push_back(Find(t.image, t.records[i], kMarkTime + i));
  }
  return t;
}

// A chunk holding the records first.. as many as the template holds, and
// their records' identifiers.
struct PreparedChunk {
  evtxwriter::Bytes image;
  std::vector<evtxwriter::RecordInfo> records;
};

PreparedChunk Fill(const Template& t, uint64_t first, uint64_t era = 0) {
  PreparedChunk c{t.image, t.records};
  for (size_t i = 0; i < t.records.size(); ++i) {
    const uint64_t id = first + i;
    for (uint32_t at : t.idAt[i]) PutU64(c.image.data() + at, id);
    for (uint32_t at : t.timeAt[i]) PutU64(c.image.data() + at, vigiltest::TimeOf(id, era));
    c.records[i].id = id;
  }
  PutU64(c.image.data() + 8, first);   // first record number
  PutU64(c.image.data() + 24, first);  // first record identifier
  return c;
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
    std::fprintf(stderr, "usage: %s FILE RATE SECONDS [DELAY_MS [SLOTS [CLEAR_AT [ROTATE_AT]]]]\n", argv[0]);
    return 2;
  }
  const double rate = std::atof(argv[2]);
  const double seconds = std::atof(argv[3]);
  const int delayMs = argc > 4 ? std::atoi(argv[4]) : 0;
  const uint64_t slots = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0;
  const double clearAt = argc > 6 ? std::atof(argv[6]) : 0;
  const double rotateAt = argc > 7 ? std::atof(argv[7]) : 0;
  const uint64_t total = 1 + static_cast<uint64_t>(rate * seconds);
  const Template tmpl = MakeTemplate();
  const uint64_t perChunk = tmpl.records.size();

  const std::string path = argv[1];
  auto file = std::make_unique<vigiltest::LiveFile>(path);
  uint64_t chunkNumber = 0;  // chunks of the log begun, less one
  uint64_t era = 0;
  auto slotOf = [&](uint64_t n) { return static_cast<uint16_t>(slots > 0 ? n % slots : n); };
  auto counted = [&](uint64_t n) { return static_cast<uint16_t>(slots > 0 ? std::min(n + 1, slots) : n + 1); };
  PreparedChunk chunk = Fill(tmpl, 1);
  size_t shown = 1;  // records of `chunk` already in the file
  Reveal(*file, slotOf(0), chunk, 0, 1);
  file->WriteHeader(counted(0));
  std::this_thread::sleep_for(milliseconds(delayMs));
  uint64_t chunksWritten = 1;
  // The log begun anew at record 1, in its own era.
  auto beginAnew = [&](uint64_t newEra) {
    era = newEra;
    chunkNumber = 0;
    chunk = Fill(tmpl, 1, era);
    Reveal(*file, 0, chunk, 0, 1);
    file->WriteHeader(1);
    shown = 1;
    ++chunksWritten;
  };
  auto lastInLog = [&] { return chunkNumber * perChunk + shown; };
  uint64_t clearedAfter = 0, rotatedAfter = 0;

  const auto start = steady_clock::now();
  uint64_t written = 1;
  int64_t endNs = 0;
  while (written < total) {
    const double elapsed = duration<double>(steady_clock::now() - start).count();
    if (clearAt > 0 && clearedAfter == 0 && elapsed >= clearAt) {
      clearedAfter = lastInLog();
      file->Truncate(0);
      beginAnew(1);
      ++written;
    }
    if (rotateAt > 0 && rotatedAfter == 0 && elapsed >= rotateAt) {
      rotatedAfter = lastInLog();
      if (std::rename(path.c_str(), (path + ".1").c_str()) != 0) {
        std::perror("rename");
        return 1;
      }
      file = std::make_unique<vigiltest::LiveFile>(path);
      beginAnew(2);
      ++written;
    }
    uint64_t due = std::min<uint64_t>(total, 1 + static_cast<uint64_t>(rate * elapsed));
    while (written < due) {
      if (shown == perChunk) {
        // Full: the next chunk begins, and the header counts it.
        ++chunkNumber;
        ++chunksWritten;
        chunk = Fill(tmpl, 1 + chunkNumber * perChunk, era);
        const size_t take = std::min<uint64_t>(perChunk, due - written);
        Reveal(*file, slotOf(chunkNumber), chunk, 0, take);
        file->WriteHeader(counted(chunkNumber));
        shown = take;
        written += take;
        continue;
      }
      const size_t take = std::min<uint64_t>(perChunk - shown, due - written);
      Reveal(*file, slotOf(chunkNumber), chunk, shown, shown + take);
      shown += take;
      written += take;
    }
    endNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    if (written < total) std::this_thread::sleep_for(milliseconds(10));
  }
  std::printf("written=%llu last=%llu chunks=%llu end_ns=%lld\n", static_cast<unsigned long long>(written),
              static_cast<unsigned long long>(lastInLog()), static_cast<unsigned long long>(chunksWritten),
              static_cast<long long>(endNs));
  if (clearAt > 0 || rotateAt > 0) {
    std::printf("cleared_after=%llu rotated_after=%llu\n", static_cast<unsigned long long>(clearedAfter),
                static_cast<unsigned long long>(rotatedAfter));
  }
  return 0;
}
