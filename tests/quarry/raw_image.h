// Raw data for carving: pseudo-random bytes with chunks placed at chosen
// offsets, and the chunks to place (writer-made or read out of samples).
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/evtx_writer.h"

namespace quarrytest {

using evtxwriter::Bytes;

inline constexpr char kSignature[] = "ElfChnk";  // and its NUL byte: 8 bytes

class RawImage {
 public:
  explicit RawImage(uint64_t seed) : rng_(seed) {}

  // Appends n pseudo-random bytes.
  RawImage& noise(size_t n);
  // Pads with noise up to `offset` (which must not lie behind the end).
  RawImage& noiseUpTo(size_t offset);
  // Appends bytes; returns where they start.
  int64_t place(std::span<const uint8_t> data);

  const Bytes& bytes() const { return data_; }
  size_t size() const { return data_.size(); }

 private:
  std::mt19937_64 rng_;
  Bytes data_;
};

// Every offset where the 8-byte signature occurs in the data.
std::vector<int64_t> SignatureOffsets(std::span<const uint8_t> data);

// `count` chunks of `perChunk` writer-made events (a mix of channels and
// identifiers), record identifiers increasing across chunks.
std::vector<Bytes> WriterChunks(size_t count, size_t perChunk);

// A one-event chunk whose event names the provider `kMarkerProvider`; put
// between other chunks, its line splits the output into groups.
inline constexpr char kMarkerProvider[] = "Carving-Test-Group-Marker";
Bytes MarkerChunk();

// A 128-byte region: the signature followed by a header that fails
// validation by its header size (256) or by its last record offset (70000).
Bytes FakeHeaderWithSize(uint32_t headerSize);
Bytes FakeHeaderWithLastRecordOffset(uint32_t lastRecordOffset);

// An event log file holding just these chunk bytes (a chunk shorter than
// 65536 bytes makes a file cut off inside it).
Bytes FileOfChunk(std::span<const uint8_t> chunk);

// The chunks of a sample file that begin with the signature, at the chunk
// slots 4096 + n * 65536; a last slot cut off by the end of the file is
// included as it is.
struct SampleChunk {
  int64_t fileOffset;
  Bytes bytes;
};
std::vector<SampleChunk> ReadSampleChunks(const std::string& path);

// The shared sample files whose names end in ".evtx", sorted; empty when
// the folder is absent.
std::vector<std::string> SampleFiles();

}  // namespace quarrytest
