/*
 * Builds the test data for carving: images of seeded noise with chunks placed in them, chunks from
 * the event writer, bare headers with a bad field, and chunks cut out of sample files. Chunks
 * travel as plain bytes, so written and sampled ones can be placed in an image or wrapped by
 * FileOfChunk alike. The noise depends on the seed and on the order and sizes of the calls.
 */
#include "tests/quarry/raw_image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/quarry/quarry_run.h"

namespace quarrytest {

using namespace evtxwriter;

RawImage& RawImage::noise(size_t n) {
  const size_t start = data_.size();
  data_.resize(start + n);
  // Each draw fills eight bytes and the last one only what remains: 13 bytes take one full draw
  // and five bytes of a second.
  for (size_t i = start; i < data_.size(); i += 8) {
    const uint64_t v = rng_();
    std::memcpy(data_.data() + i, &v, std::min<size_t>(8, data_.size() - i));
  }
  return *this;
}

RawImage& RawImage::noiseUpTo(size_t offset) {
  // The sizes are unsigned, so without this check the subtraction below would wrap to a huge
  // length.
  if (offset < data_.size()) throw std::logic_error("noiseUpTo: offset behind the end");
  return noise(offset - data_.size());
}

int64_t RawImage::place(std::span<const uint8_t> data) {
  const int64_t at = static_cast<int64_t>(data_.size());
  data_.insert(data_.end(), data.begin(), data.end());
  return at;
}

std::vector<int64_t> SignatureOffsets(std::span<const uint8_t> data) {
  std::vector<int64_t> offsets;
  const uint8_t* sig = reinterpret_cast<const uint8_t*>(kSignature);
  auto it = data.begin();
  for (;;) {
    it = std::search(it, data.end(), sig, sig + 8);
    if (it == data.end()) break;
    offsets.push_back(it - data.begin());
    // Moves on by one byte only, so the search resumes just after the start of the last match.
    ++it;
  }
  return offsets;
}

std::vector<Bytes> WriterChunks(size_t count, size_t perChunk) {
  std::vector<EventSpec> events;
  for (size_t i = 0; i < count * perChunk; ++i) {
    EventSpec e;
    if (i % 3 == 2) {
      e.provider = "Service Control Manager";
      e.channel = "System";
      e.eventId = 7036;
      e.data = {{"param1", Value::string("Service " + std::to_string(i))}, {"param2", Value::string("running")}};
    } else {
      e.eventId = static_cast<uint16_t>(4624 + i % 2);
      e.data = {{"TargetUserName", Value::string("user" + std::to_string(i))},
                {"LogonType", Value::uint32(static_cast<uint32_t>(2 + i % 9))}};
    }
    events.push_back(std::move(e));
  }
  EventStreamOptions options;
  // With this cap, count * perChunk events should fill exactly count chunks; the check below
  // throws if the writer split them otherwise.
  options.maxEventsPerChunk = perChunk;
  EventChunks out = writeEventChunks(events, options);
  if (!out.error.empty() || out.chunks.size() != count) throw std::runtime_error("writer: " + out.error);
  std::vector<Bytes> chunks;
  for (const ChunkBuilder& c : out.chunks) chunks.push_back(c.build());
  return chunks;
}

Bytes MarkerChunk() {
  EventSpec e;
  e.provider = kMarkerProvider;
  e.channel = "Application";
  e.eventId = 1;
  EventChunks out = writeEventChunks(std::vector<EventSpec>{e});
  if (!out.error.empty() || out.chunks.size() != 1) throw std::runtime_error("writer: " + out.error);
  return out.chunks[0].build();
}

Bytes FakeHeaderWithSize(uint32_t headerSize) {
  Bytes b = ChunkBuilder().setHeaderSize(headerSize).build();
  b.resize(128);
  return b;
}

Bytes FakeHeaderWithLastRecordOffset(uint32_t lastRecordOffset) {
  Bytes b = ChunkBuilder().setLastRecordOffset(lastRecordOffset).build();
  b.resize(128);
  return b;
}

Bytes FileOfChunk(std::span<const uint8_t> chunk) {
  Bytes whole(chunk.begin(), chunk.end());
  // The chunk is first padded with zeros to full size for the builder, then the file is cut back:
  // 20000 chunk bytes give a file of kHeaderBlockSize + 20000 bytes.
  whole.resize(ChunkBuilder::kChunkSize, 0);
  FileBuilder file;
  file.addChunkBytes(std::move(whole));
  if (chunk.size() < ChunkBuilder::kChunkSize) file.truncate(FileBuilder::kHeaderBlockSize + chunk.size());
  return file.build();
}

std::vector<SampleChunk> ReadSampleChunks(const std::string& path) {
  const Bytes file = ReadBytes(path);
  std::vector<SampleChunk> chunks;
  // The bound keeps the eight-byte compare inside the file. A slot without the signature is
  // skipped and the walk goes on.
  for (size_t at = 4096; at + 8 <= file.size(); at += 65536) {
    if (std::memcmp(file.data() + at, kSignature, 8) != 0) continue;
    const size_t end = std::min(file.size(), at + 65536);
    chunks.push_back({static_cast<int64_t>(at), Bytes(file.begin() + at, file.begin() + end)});
  }
  return chunks;
}

std::vector<std::string> SampleFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  // Given an error code, the iterator does not throw on a missing folder but equals the end, so
  // the loop is skipped.
  for (const auto& entry : std::filesystem::directory_iterator(EVTX_SAMPLES_DIR, ec)) {
    if (entry.path().extension() == ".evtx") files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes it the same on every run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace quarrytest
