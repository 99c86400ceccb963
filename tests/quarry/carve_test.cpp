// quarry -c on raw images: chunks at odd places among pseudo-random bytes,
// fakes, cut-off chunks, the -l and -o options, and the shared samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "tests/quarry/quarry_run.h"
#include "tests/quarry/raw_image.h"

namespace quarrytest {
namespace {

using evtxwriter::Bytes;
using evtxwriter::FileBuilder;

constexpr size_t kEventsPerChunk = 4;
constexpr size_t kCutChunkSize = 20000;

// Five writer-made chunks and three fakes in pseudo-random bytes:
//   chunk 0 at an odd offset,
//   chunk 1 whose signature straddles a 4096-byte boundary,
//   a signature with header size 256, one with last record offset 70000,
//   a bare signature followed by random bytes,
//   chunk 2 exactly on a 4096-byte boundary,
//   chunk 3 whose signature straddles the 1 MiB boundary,
//   chunk 4 cut off by the end of the data after 20000 bytes.
struct WriterImage {
  std::vector<Bytes> chunks = WriterChunks(5, kEventsPerChunk);
  std::vector<int64_t> signatures;  // every signature placed, in order
  std::vector<bool> real;           // whether each one is a real chunk
  TempDir dir;
  std::string image = dir.File("image.raw");
  std::string file = dir.File("same-chunks.evtx");  // the real chunks as an event log file
  std::string soundFile = dir.File("sound.evtx");   // all five chunks whole

  WriterImage() {
    RawImage img(42);
    auto put = [&](std::span<const uint8_t> bytes, bool isChunk) {
      signatures.push_back(img.place(bytes));
      real.push_back(isChunk);
    };
    img.noise(1001);
    put(chunks[0], true);
    img.noiseUpTo(17 * 4096 - 3);
    put(chunks[1], true);
    img.noise(301);
    put(FakeHeaderWithSize(256), false);
    img.noise(555);
    put(FakeHeaderWithLastRecordOffset(70000), false);
    img.noise(123);
    put(Bytes(kSignature, kSignature + 8), false);
    img.noiseUpTo((img.size() / 4096 + 1) * 4096);
    put(chunks[2], true);
    img.noiseUpTo((size_t{1} << 20) - 5);
    put(chunks[3], true);
    img.noise(999);
    put(std::span<const uint8_t>(chunks[4]).first(kCutChunkSize), true);
    WriteBytes(image, img.bytes());
    imageSize = static_cast<int64_t>(img.size());
    if (SignatureOffsets(img.bytes()) != signatures) throw std::logic_error("noise holds a signature");

    FileBuilder same, sound;
    for (const Bytes& c : chunks) {
      same.addChunkBytes(c);
      sound.addChunkBytes(c);
    }
    same.truncate(FileBuilder::kHeaderBlockSize + 4 * 65536 + kCutChunkSize);
    WriteBytes(file, same.build());
    WriteBytes(soundFile, sound.build());
  }

  int64_t imageSize = 0;
};

// Built once per test process; its folder goes at exit.
const WriterImage& Image() {
  static const WriterImage image;
  return image;
}

std::vector<std::string> With(std::vector<std::string> options, const std::string& path) {
  options.push_back(path);
  return options;
}

TEST(Carving, FindsEveryChunkAndPrintsWhatNormalModePrints) {
  const WriterImage& w = Image();
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"-t"}, {"-start", "2024-01-01T00:00:05Z", "-stop", "2024-01-01T00:00:12Z"}};
  for (const auto& options : optionSets) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> carveArgs{"-c"};
    carveArgs.insert(carveArgs.end(), options.begin(), options.end());
    const RunResult carved = RunQuarry(With(carveArgs, w.image));
    const RunResult normal = RunQuarry(With(options, w.file));
    ASSERT_EQ(normal.status, 0) << normal.err;
    if (options.empty()) {
      ASSERT_EQ(Lines(normal.out).size(), 5 * kEventsPerChunk);
    }
    EXPECT_EQ(carved.status, 0) << carved.err;
    EXPECT_EQ(carved.out, normal.out);
    EXPECT_EQ(AnnouncedOffsets(carved.err), w.signatures);
  }
  // The three fakes: one validation error each, naming the file, nothing
  // printed for them.
  const RunResult carved = RunQuarry({"-c", w.image});
  EXPECT_EQ(CountLogLines(carved.err, "ERROR - " + w.image + ": Invalid chunk header size: 256 instead of 128"), 1u);
  EXPECT_EQ(CountLogLines(carved.err, "ERROR - " + w.image + ": Last event offset exceed size of chunk"), 1u);
  size_t errors = 0;
  for (const std::string& line : Lines(carved.err)) errors += line.find("ERROR - ") != std::string::npos;
  EXPECT_EQ(errors, 3u) << carved.err;
}

TEST(Carving, SoundFileGivesEveryEventOfNormalMode) {
  const WriterImage& w = Image();
  const RunResult carved = RunQuarry({"-c", w.soundFile});
  const RunResult normal = RunQuarry({w.soundFile});
  ASSERT_EQ(normal.status, 0);
  EXPECT_EQ(Lines(normal.out).size(), 5 * kEventsPerChunk);
  EXPECT_EQ(carved.out, normal.out);
  EXPECT_EQ(AnnouncedOffsets(carved.err), (std::vector<int64_t>{4096, 4096 + 65536, 4096 + 2 * 65536,
                                                                4096 + 3 * 65536, 4096 + 4 * 65536}));
}

// -l: chunks processed, and "End of the loop" after each one except the one
// that reaches the limit.
TEST(Carving, LimitCountsChunks) {
  const WriterImage& w = Image();
  const std::vector<std::string> all = Lines(RunQuarry({w.file}).out);
  const size_t n = w.signatures.size();
  struct Case {
    std::string limit;
    size_t chunks;
    size_t loopEnds;
  };
  for (const Case& c : std::vector<Case>{{"1", 1, 0}, {"2", 2, 1}, {"3", 3, 2}, {"0", n, n}, {"-3", n, n}}) {
    SCOPED_TRACE("-l " + c.limit);
    const RunResult r = RunQuarry({"-c", "-d", "-l", c.limit, w.image});
    EXPECT_EQ(r.status, 0);
    const std::vector<int64_t> expected(w.signatures.begin(), w.signatures.begin() + static_cast<long>(c.chunks));
    EXPECT_EQ(AnnouncedOffsets(r.err), expected);
    EXPECT_EQ(CountLogLines(r.err, "DEBUG - End of the loop"), c.loopEnds);
    size_t realChunks = static_cast<size_t>(std::count(w.real.begin(), w.real.begin() + static_cast<long>(c.chunks), true));
    const std::vector<std::string> printed = Lines(r.out);
    ASSERT_EQ(printed.size(), realChunks * kEventsPerChunk);
    EXPECT_TRUE(std::equal(printed.begin(), printed.end(), all.begin()));
  }
}

// With far more signatures than the offsets queue holds, -l 1 leaves the
// scanner waiting on a full queue; the run must still end normally.
TEST(Carving, LimitStopsAScannerWaitingOnAFullQueue) {
  TempDir dir;
  RawImage img(9);
  std::vector<int64_t> placed;
  for (int i = 0; i < 300; ++i) {
    img.noise(501);
    placed.push_back(img.place(FakeHeaderWithSize(0)));
  }
  const std::string path = dir.File("many.raw");
  WriteBytes(path, img.bytes());
  const RunResult r = RunQuarry({"-c", "-l", "1", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(AnnouncedOffsets(r.err), std::vector<int64_t>{placed[0]});
  EXPECT_EQ(r.out, "");
}

// -o: the scan starts there and announces absolute offsets; a negative
// offset cannot be taken and leaves the scan at the start.
TEST(Carving, OffsetStartsTheScanAndOffsetsStayAbsolute) {
  const WriterImage& w = Image();
  const std::vector<std::string> all = Lines(RunQuarry({w.file}).out);
  struct Case {
    int64_t offset;
    size_t firstSignature;  // index of the first one announced
  };
  const size_t n = w.signatures.size();
  const std::vector<Case> cases = {
      {-5, 0}, {0, 0}, {w.signatures[0], 0}, {w.signatures[0] + 1, 1}, {w.signatures[1] + 3, 2},
      {w.signatures[n - 1], n - 1}, {w.imageSize, n}, {w.imageSize + 100000, n}};
  for (const Case& c : cases) {
    SCOPED_TRACE("-o " + std::to_string(c.offset));
    const RunResult r = RunQuarry({"-c", "-o", std::to_string(c.offset), w.image});
    EXPECT_EQ(r.status, 0);
    const std::vector<int64_t> expected(w.signatures.begin() + static_cast<long>(c.firstSignature), w.signatures.end());
    EXPECT_EQ(AnnouncedOffsets(r.err), expected);
    const size_t skippedReal =
        static_cast<size_t>(std::count(w.real.begin(), w.real.begin() + static_cast<long>(c.firstSignature), true));
    const std::vector<std::string> tail(all.begin() + static_cast<long>(skippedReal * kEventsPerChunk), all.end());
    EXPECT_EQ(Lines(r.out), tail);
  }
}

TEST(Carving, PathThatCannotBeOpenedEndsTheRunWithStatus1) {
  const WriterImage& w = Image();
  TempDir dir;
  const std::string missing = dir.File("missing.raw");
  const RunResult r = RunQuarry({"-c", missing, w.image});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(CountLogLines(r.err, "ERROR - open " + missing + ": no such file or directory"), 1u) << r.err;
  EXPECT_TRUE(AnnouncedOffsets(r.err).empty());  // the run ended before the next path
}

// A record whose header is damaged is stepped over: carving prints the other
// records, as normal mode does (which also warns of the bytes stepped over).
TEST(Carving, DamagedRecordHeaderIsSteppedOver) {
  const Bytes sound = WriterChunks(1, kEventsPerChunk)[0];
  Bytes damaged = sound;
  const uint32_t second = 512 + evtxwriter::readU32(damaged, 512 + 4);
  damaged[second] = 'X';  // the record magic "**\0\0" no longer holds
  TempDir dir;
  const std::string soundFile = dir.File("sound.evtx"), damagedFile = dir.File("damaged.evtx");
  WriteBytes(soundFile, FileOfChunk(sound));
  WriteBytes(damagedFile, FileOfChunk(damaged));
  RawImage img(13);
  img.noise(4097);
  const int64_t at = img.place(damaged);
  img.noise(999);
  const std::string image = dir.File("image.raw");
  WriteBytes(image, img.bytes());

  std::vector<std::string> expected = Lines(RunQuarry({soundFile}).out);
  ASSERT_EQ(expected.size(), kEventsPerChunk);
  expected.erase(expected.begin() + 1);

  const RunResult normal = RunQuarry({damagedFile});
  EXPECT_EQ(Lines(normal.out), expected);
  EXPECT_EQ(CountLogLines(normal.err, "WARNING - " + damagedFile + ": Chunk @ 0x00001000: " +
                                          std::to_string(evtxwriter::readU32(damaged, second + 4)) +
                                          " bytes of damaged records stepped over"),
            1u)
      << normal.err;

  const RunResult carved = RunQuarry({"-c", image});
  EXPECT_EQ(AnnouncedOffsets(carved.err), std::vector<int64_t>{at});
  EXPECT_EQ(Lines(carved.out), expected);
  EXPECT_EQ(carved.err.find("ERROR"), std::string::npos) << carved.err;
}

// Splits an output at the marker events' lines.
std::vector<std::vector<std::string>> Groups(const std::string& out) {
  std::vector<std::vector<std::string>> groups(1);
  for (std::string& line : Lines(out)) {
    if (line.find(kMarkerProvider) != std::string::npos) {
      groups.emplace_back();
    } else {
      groups.back().push_back(std::move(line));
    }
  }
  return groups;
}

// Every chunk of every sample, placed at odd offsets among random bytes with
// a marker chunk after each, and at the end a chunk cut off by the end of the
// data (the sample's own partial last chunk, or its first chunk cut after
// 40001 bytes). Each chunk's group of lines must be what normal mode prints
// for a file holding just that chunk; chunks that normal mode rejects (it
// prints nothing for them) may give more when carved. A signature inside a
// chunk's bytes is carved too, so its region may print more after the
// chunk's own events.
TEST(Carving, SampleChunksInRandomData) {
  const std::vector<std::string> samples = SampleFiles();
  if (samples.empty()) GTEST_SKIP() << "no samples in " << EVTX_SAMPLES_DIR;
  const Bytes marker = MarkerChunk();
  std::mt19937_64 rng(77);
  size_t chunksChecked = 0, rejectedByNormalMode = 0;
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    std::vector<SampleChunk> chunks = ReadSampleChunks(sample);
    if (chunks.empty()) continue;
    TempDir dir;
    const std::string markerFile = dir.File("marker.evtx");
    WriteBytes(markerFile, FileOfChunk(marker));

    Bytes cut;
    if (chunks.back().bytes.size() < 65536) {
      cut = std::move(chunks.back().bytes);
      chunks.pop_back();
    } else {
      cut.assign(chunks.front().bytes.begin(), chunks.front().bytes.begin() + 40001);
    }
    RawImage img(rng());
    std::vector<std::string> normalArgs;
    std::vector<std::pair<int64_t, int64_t>> regions;  // each group's chunk start and region end
    for (size_t i = 0; i < chunks.size(); ++i) {
      img.noise(1 + 2 * (rng() % 2000));
      const int64_t start = img.place(chunks[i].bytes);
      img.noise(1 + 2 * (rng() % 2000));
      regions.push_back({start, img.place(marker)});
      const std::string file = dir.File("chunk" + std::to_string(i) + ".evtx");
      WriteBytes(file, FileOfChunk(chunks[i].bytes));
      normalArgs.push_back(file);
      normalArgs.push_back(markerFile);
    }
    img.noise(1 + 2 * (rng() % 2000));
    regions.push_back({img.place(cut), static_cast<int64_t>(img.size())});
    const std::string cutFile = dir.File("cut.evtx");
    WriteBytes(cutFile, FileOfChunk(cut));
    normalArgs.push_back(cutFile);
    const std::string image = dir.File("image.raw");
    WriteBytes(image, img.bytes());

    const RunResult carved = RunQuarry({"-c", image});
    const RunResult normal = RunQuarry(normalArgs);
    EXPECT_EQ(carved.status, 0);
    const std::vector<int64_t> signatures = SignatureOffsets(img.bytes());
    EXPECT_EQ(AnnouncedOffsets(carved.err), signatures);

    const auto carvedGroups = Groups(carved.out), normalGroups = Groups(normal.out);
    ASSERT_EQ(carvedGroups.size(), regions.size());
    ASSERT_EQ(normalGroups.size(), regions.size());
    for (size_t g = 0; g < regions.size(); ++g) {
      SCOPED_TRACE("chunk at " + std::to_string(regions[g].first));
      const auto& c = carvedGroups[g];
      const auto& n = normalGroups[g];
      ++chunksChecked;
      if (n.empty()) {
        rejectedByNormalMode += !c.empty();
        continue;
      }
      const bool innerSignatures = std::any_of(signatures.begin(), signatures.end(), [&](int64_t s) {
        return s > regions[g].first && s < regions[g].second;
      });
      if (innerSignatures) {
        ASSERT_GE(c.size(), n.size());
        EXPECT_TRUE(std::equal(n.begin(), n.end(), c.begin()));
      } else {
        EXPECT_EQ(c, n);
      }
    }
  }
  std::cout << "[   INFO   ] " << chunksChecked << " sample chunks carved; " << rejectedByNormalMode
            << " of them rejected by normal mode but carved\n";
}

// Carving a whole sample file prints at least every event that normal mode
// prints for it (carving also finds chunks that normal mode skips).
TEST(Carving, SampleFilesGiveEveryEventOfNormalMode) {
  const std::vector<std::string> samples = SampleFiles();
  if (samples.empty()) GTEST_SKIP() << "no samples in " << EVTX_SAMPLES_DIR;
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    const RunResult carved = RunQuarry({"-c", sample});
    const RunResult normal = RunQuarry({sample});
    EXPECT_EQ(carved.status, 0);
    std::map<std::string, int> count;
    for (const std::string& line : Lines(carved.out)) ++count[line];
    size_t missing = 0;
    for (const std::string& line : Lines(normal.out)) missing += --count[line] < 0;
    EXPECT_EQ(missing, 0u);
  }
}

}  // namespace
}  // namespace quarrytest
