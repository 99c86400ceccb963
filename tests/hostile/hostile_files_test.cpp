// Files made to exhaust memory, time or stack go through the dump tool's
// path (OpenDirty, FastEvents, JSON) and come out bounded: what can be
// delivered is, the rest is reported or dropped, and the chunks around the
// damage keep all their events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "evtx/format/file.h"
#include "evtx/map/sable.h"
#include "log/log.h"
#include "tests/hostile/hostile_files.h"

namespace {

// A private folder for the files, and the log sent to a file of it.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/hostile-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    logPath_ = dir_ + "/log";
    logFd_ = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    savedLevel_ = logging::gLogLevel;
    logging::SetLogLevel(logging::LError);
    logging::SetOutputFd(logFd_);
  }
  ~Scratch() {
    logging::SetOutputFd(STDERR_FILENO);
    logging::SetLogLevel(savedLevel_);
    close(logFd_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Write(const std::string& name, const evtxwriter::Bytes& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string Log() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string dir_, logPath_;
  int logFd_ = -1;
  int64_t savedLevel_ = logging::LInfo;
};

struct Outcome {
  errors::Error openErr;
  std::vector<std::string> events;  // JSON lines
  size_t jsonBytes = 0;
};

// What the dump tool would print for the file.
Outcome Dump(const std::string& path) {
  Outcome out;
  auto [file, err] = evtx::OpenDirty(path);
  out.openErr = err;
  if (err) return out;
  auto events = file->FastEvents();
  while (auto map = events->Recv()) {
    std::string json = evtx::ToJSON(**map);
    out.jsonBytes += json.size();
    // Enough of each line to tell the events apart.
    out.events.push_back(json.substr(0, 200));
  }
  file->Close();
  return out;
}

bool HasOrdinaryEvent(const Outcome& o) {
  for (const auto& e : o.events) {
    if (e.find("\"TargetUserName\":\"alice\"") != std::string::npos) return true;
  }
  return false;
}

TEST(HostileFilesTest, HeaderClaimingEveryChunkSlotReadsWhatIsThere) {
  Scratch scratch;
  Outcome clean = Dump(scratch.Write("clean", hostile::ClaimsMaxChunks(false)));
  ASSERT_FALSE(clean.openErr) << clean.openErr.message();
  EXPECT_EQ(clean.events.size(), 1u);
  EXPECT_TRUE(HasOrdinaryEvent(clean));

  // Repair counts one chunk where 65535 are claimed: that one is read.
  Outcome dirty = Dump(scratch.Write("dirty", hostile::ClaimsMaxChunks(true)));
  ASSERT_FALSE(dirty.openErr) << dirty.openErr.message();
  EXPECT_EQ(dirty.events.size(), 1u);
  EXPECT_TRUE(HasOrdinaryEvent(dirty));
}

TEST(HostileFilesTest, AmplifiedEventsStayWithinTheChunksShare) {
  Scratch scratch;
  constexpr int kChunks = 2;
  Outcome o = Dump(scratch.Write("amplified", hostile::AmplifiedEvents(kChunks, 0)));
  ASSERT_FALSE(o.openErr) << o.openErr.message();
  // Hundreds of records per chunk each ask for a map of the largest size;
  // the chunk's share lets only a few of them through.
  EXPECT_GE(o.events.size(), 1u + kChunks);
  EXPECT_LT(o.events.size(), 20u * kChunks);
  EXPECT_LT(o.jsonBytes, size_t{kChunks} * (size_t{64} << 20));
  // The chunk after them is whole.
  EXPECT_TRUE(HasOrdinaryEvent(o));
  EXPECT_NE(scratch.Log().find("Event map too large, conversion cut short"), std::string::npos);
}

TEST(HostileFilesTest, ValueCountsAtTheLimit) {
  Scratch scratch;
  Outcome o = Dump(scratch.Write("values", hostile::ManyValues()));
  ASSERT_FALSE(o.openErr) << o.openErr.message();
  // 65536 values claimed: the descriptors run into the end of the chunk and
  // the event is dropped; the event before it, and the 3000 values of the
  // next chunk, come through.
  ASSERT_EQ(o.events.size(), 2u);
  EXPECT_TRUE(HasOrdinaryEvent(o));
  EXPECT_EQ(o.events[0].rfind(R"({"A":{"Value":"0123456789101112)", 0), 0u) << o.events[0];
}

TEST(HostileFilesTest, NestingBeyondTheLimitsIsCut) {
  Scratch scratch;
  Outcome o = Dump(scratch.Write("deep", hostile::DeepNesting()));
  ASSERT_FALSE(o.openErr) << o.openErr.message();
  EXPECT_TRUE(HasOrdinaryEvent(o));
  const std::string log = scratch.Log();
  EXPECT_NE(log.find("Binary XML nested too deeply"), std::string::npos);
  EXPECT_NE(log.find("Event map nested too deeply, conversion cut short"), std::string::npos);
}

TEST(HostileFilesTest, ExtremeNameAndTextSizes) {
  Scratch scratch;
  Outcome o = Dump(scratch.Write("sizes", hostile::ExtremeSizes()));
  ASSERT_FALSE(o.openErr) << o.openErr.message();
  // The chunk whose string table cannot be read is skipped whole; the long
  // name and texts of the next one come through.
  EXPECT_FALSE(HasOrdinaryEvent(o));
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].rfind("{\"" + std::string(100, 'n'), 0), 0u) << o.events[0];
  EXPECT_GT(o.jsonBytes, 28000u);
}

}  // namespace
