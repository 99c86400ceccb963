// The signature scan, its task and the stand-alone chunk loader, on files
// made by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>

#include "evtx/core/settings.h"
#include "tests/quarry/quarry_run.h"
#include "tests/quarry/raw_image.h"
#include "tools/quarry/carve.h"
#include "tools/quarry/scanner.h"

namespace quarrytest {
namespace {

using evtxwriter::Bytes;

class Fd {
 public:
  explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<int64_t> ScanAll(int fd, size_t readSize) {
  quarry::SignatureScanner scanner(fd, readSize);
  std::vector<int64_t> found;
  while (auto offset = scanner.Next()) found.push_back(*offset);
  return found;
}

// Random data sprinkled with whole signatures (some back to back), their
// prefixes and the signature with its last byte changed, scanned from a
// random start with random read sizes: the scan must report exactly what a
// plain search of the bytes from that start finds, whatever the read size.
TEST(SignatureScanner, FindsExactlyTheSignaturesAtAnyReadSize) {
  TempDir dir;
  std::mt19937_64 rng(20240501);
  const std::string sig(kSignature, 8);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes data;
    const size_t size = 1 + rng() % 20000;
    while (data.size() < size) {
      const int kind = static_cast<int>(rng() % 10);
      std::string piece;
      if (kind == 0) piece = sig;
      else if (kind == 1) piece = sig + sig;
      else if (kind == 2) piece = sig.substr(0, 1 + rng() % 7);
      else if (kind == 3) piece = sig.substr(0, 7) + "\x01";
      else piece.assign(1 + rng() % 900, static_cast<char>(rng()));
      data.insert(data.end(), piece.begin(), piece.end());
    }
    const size_t start = rng() % (data.size() + 10);  // sometimes past the end
    std::vector<int64_t> expected;
    for (int64_t at : SignatureOffsets(data)) {
      if (at >= static_cast<int64_t>(start)) expected.push_back(at);
    }
    const std::string path = dir.File("data");
    WriteBytes(path, data);
    for (size_t readSize : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{1 + rng() % 5000}, size_t{4096},
                            quarry::kScanReadSize}) {
      SCOPED_TRACE("read size " + std::to_string(readSize));
      Fd fd(path);
      ::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET);
      EXPECT_EQ(ScanAll(fd.get(), readSize), expected);
    }
  }
}

// Signatures split at every position by a 4096-byte read boundary, at the
// very start and at the very end of the data.
TEST(SignatureScanner, SignaturesAcrossReadBoundaries) {
  TempDir dir;
  RawImage image(7);
  std::vector<int64_t> placed;
  placed.push_back(image.place(Bytes(kSignature, kSignature + 8)));
  for (int split = 0; split <= 8; ++split) {
    image.noiseUpTo(4096 * static_cast<size_t>(split + 1) - static_cast<size_t>(split));
    placed.push_back(image.place(Bytes(kSignature, kSignature + 8)));
  }
  image.noise(100);
  placed.push_back(image.place(Bytes(kSignature, kSignature + 8)));
  ASSERT_EQ(SignatureOffsets(image.bytes()), placed);
  const std::string path = dir.File("data");
  WriteBytes(path, image.bytes());
  for (size_t readSize : {size_t{4096}, size_t{4095}, size_t{4097}, quarry::kScanReadSize}) {
    Fd fd(path);
    EXPECT_EQ(ScanAll(fd.get(), readSize), placed) << "read size " << readSize;
  }
}

TEST(SignatureScanner, StopRequestEndsTheScanBeforeTheNextRead) {
  TempDir dir;
  RawImage image(3);
  image.noise(5000);
  image.place(Bytes(kSignature, kSignature + 8));
  const std::string path = dir.File("data");
  WriteBytes(path, image.bytes());
  Fd fd(path);
  std::atomic<bool> stop{true};
  quarry::SignatureScanner scanner(fd.get(), 4096, &stop);
  EXPECT_FALSE(scanner.Next());
}

std::string ManySignatures(const TempDir& dir, int count, std::vector<int64_t>* placed) {
  RawImage image(11);
  for (int i = 0; i < count; ++i) {
    image.noise(1 + static_cast<size_t>(i) * 37);
    placed->push_back(image.place(Bytes(kSignature, kSignature + 8)));
  }
  const std::string path = dir.File("many");
  WriteBytes(path, image.bytes());
  return path;
}

TEST(ChunkScanner, DeliversEveryOffsetInOrderThenClosesTheQueue) {
  TempDir dir;
  std::vector<int64_t> placed;
  const std::string path = ManySignatures(dir, 200, &placed);  // far more than the queue holds
  Fd fd(path);
  auto scanner = quarry::findChunksOffsets(fd.get(), 4096);
  EXPECT_EQ(scanner->offsets().capacity(), 42u);
  std::vector<int64_t> got;
  while (auto offset = scanner->offsets().Recv()) got.push_back(*offset);
  EXPECT_EQ(got, placed);
}

// The consumer takes one offset and stops while the scanner waits on the
// full queue: Stop must wake it and join it (a hang fails the test run).
TEST(ChunkScanner, StopReleasesAScannerBlockedOnTheFullQueue) {
  TempDir dir;
  std::vector<int64_t> placed;
  const std::string path = ManySignatures(dir, 200, &placed);
  Fd fd(path);
  auto scanner = quarry::findChunksOffsets(fd.get(), 4096);
  auto first = scanner->offsets().Recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, placed[0]);
  scanner->Stop();
  EXPECT_TRUE(scanner->offsets().closed());
  scanner.reset();  // a second Stop from the destructor is harmless
}

struct FetchCase {
  std::string name;
  std::function<Bytes()> region;  // what lies at the offset
  std::string error;              // expected message; empty: none
  size_t eventOffsets;            // expected number of record offsets
};

TEST(FetchChunkFromReader, LoadsValidatesAndReportsErrors) {
  evtx::ModeCarving = true;  // as the driver sets it before carving
  const Bytes chunk = WriterChunks(1, 4)[0];
  const std::vector<FetchCase> cases = {
      {"sound chunk", [&] { return chunk; }, "", 5},
      {"chunk cut off after 20000 bytes", [&] { return Bytes(chunk.begin(), chunk.begin() + 20000); }, "", 5},
      {"header size 256", [] { return FakeHeaderWithSize(256); }, "Invalid chunk header size: 256 instead of 128", 0},
      {"last record offset 70000", [] { return FakeHeaderWithLastRecordOffset(70000); },
       "Last event offset exceed size of chunk", 0},
      {"nothing left to read", [] { return Bytes{}; }, "EOF", 0},
  };
  TempDir dir;
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawImage image(5);
    image.noise(777);
    const int64_t at = image.place(c.region());
    const std::string path = dir.File("region");
    WriteBytes(path, image.bytes());
    Fd fd(path);
    auto [loaded, err] = quarry::fetchChunkFromReader(fd.get(), at);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(loaded->Offset, at);
    EXPECT_EQ(loaded->Data.size(), 65536u);
    EXPECT_EQ(loaded->EventOffsets.size(), c.eventOffsets);
    if (c.region().size() == 20000) {
      EXPECT_TRUE(std::all_of(loaded->Data.begin() + 20000, loaded->Data.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

}  // namespace
}  // namespace quarrytest
