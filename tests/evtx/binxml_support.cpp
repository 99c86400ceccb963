/*
 * Captures log output in memory, switches the process time zone, and turns writer-made bytes into
 * loaded chunks and decoded events. The main path is DecodeBody: the callback fills a record body,
 * the builder places it in a chunk, LoadChunk parses the header and tables, and EventDecoder
 * renders the record to JSON; TemplateJSON wraps that path for a single template. LogCapture and
 * TimeZoneGuard change process-wide state and restore what they found, so overlapping instances
 * must end in reverse order of creation.
 */
#include "tests/evtx/binxml_support.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "evtx/format/event.h"

namespace evtx::testing {

LogCapture::LogCapture(int64_t level) : savedLevel_(logging::gLogLevel) {
  fd_ = memfd_create("evtx-test-log", 0);
  logging::testhooks::HidePosition();
  logging::SetOutputFd(fd_);
  logging::SetLogLevel(level);
}

LogCapture::~LogCapture() {
  // Logging leaves the descriptor before it is closed; otherwise a later entry would go to a
  // closed or reused descriptor.
  logging::SetOutputFd(STDERR_FILENO);
  logging::SetLogLevel(savedLevel_);
  close(fd_);
}

std::string LogCapture::Text() const {
  std::string out;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    // Reading at an explicit offset leaves the descriptor's own position alone, so the logger
    // keeps appending where it stopped. An error ends the loop like end of file and returns what
    // was read so far.
    const ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

namespace {

// "YYYY/MM/DD HH:MM:SS " at the start of a line.
bool StartsWithDateTime(std::string_view line) {
  // The shape is 20 characters long including the final space, so this check keeps every index
  // below in range.
  if (line.size() < 20) return false;
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> LogCapture::Entries() const {
  std::vector<std::string> out;
  const std::string text = Text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Lines without a date, such as the further lines of a multi-line entry, are dropped.
    // "2024/01/02 03:04:05 ERROR - x" becomes "ERROR - x".
    if (StartsWithDateTime(line)) out.emplace_back(line.substr(20));
    start = end + 1;
  }
  return out;
}

size_t LogCapture::Count(std::string_view needle) const {
  size_t n = 0;
  for (const auto& e : Entries()) {
    if (e.find(needle) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::Clear() {
  if (ftruncate(fd_, 0) != 0) ADD_FAILURE() << "cannot clear the log capture";
  // Truncating does not move the write position; without the seek, the next entry would land at
  // the old offset behind a gap of zero bytes.
  lseek(fd_, 0, SEEK_SET);
}

TimeZoneGuard::TimeZoneGuard(const char* tz) {
  // The old value is copied because setenv may invalidate the pointer from getenv. An unset TZ
  // leaves old_ empty, so the destructor removes the variable instead of setting it to an empty
  // string.
  if (const char* old = std::getenv("TZ")) old_ = old;
  setenv("TZ", tz, 1);
  tzset();
}

TimeZoneGuard::~TimeZoneGuard() {
  if (old_) {
    setenv("TZ", old_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

Bytes Place(const evtxwriter::BinXml& b, size_t tail) {
  // The padding makes an index into the result equal to a chunk offset: with a base position of
  // 512, the first written byte lands at index 512.
  Bytes out(b.basePos(), 0);
  out.insert(out.end(), b.bytes().begin(), b.bytes().end());
  out.resize(out.size() + tail, 0);
  return out;
}

std::vector<std::string> Labels(const ArenaVec<const Element*>& records) {
  std::vector<std::string> out;
  for (const Element* e : records) out.emplace_back(TypeLabel(e));
  return out;
}

// The reader points into data_, not the moved-from argument; this relies on data_ being declared
// before reader_.
Stream::Stream(Bytes data) : data_(std::move(data)), reader_(data_.data(), data_.size()) {
  ctx_.eventArena = &arena_;
  ctx_.cur = &arena_;
}

ParseResult Stream::ParseAt(int64_t pos, bool tiFlag, Chunk* chunk) {
  reader_.Seek(pos);
  ctx_.depth = 0;
  return Parse(ctx_, reader_, chunk, tiFlag);
}

std::shared_ptr<Chunk> LoadChunk(const Bytes& data, int64_t fileOffset) {
  auto c = std::make_shared<Chunk>();
  c->Offset = fileOffset;
  c->Data.assign(data.begin(), data.end());
  // Short input is padded with zeros and longer input is cut, so the chunk has its full size
  // before the header is decoded.
  c->Data.resize(ChunkSize, 0);
  DecodeChunkHeader(c->Data.data(), &c->Header);
  errors::Error err = ParseChunkTables(*c, false);
  EXPECT_FALSE(err) << "chunk tables: " << err.message();
  return c;
}

std::shared_ptr<Chunk> LoadChunk(const evtxwriter::ChunkBuilder& builder, int64_t fileOffset) {
  return LoadChunk(builder.build(), fileOffset);
}

EventDecoder::EventDecoder(Chunk& chunk, bool likeWorker) : chunk_(chunk) {
  ctx_.chunkArena = chunk.arena.get();
  ctx_.eventArena = &eventArena_;
  if (likeWorker) ctx_.home = &chunk;
}

EventDecoder::Result EventDecoder::Decode(int64_t recordOffset) {
  // Releases what the previous call placed in the event arena, so records of one event must not be
  // used after the next Decode.
  eventArena_.Reset();
  ctx_.cur = &eventArena_;
  ctx_.depth = 0;
  Event e = chunk_.ParseEvent(recordOffset);
  auto [map, err] = e.SableMap(chunk_, ctx_);
  Result r;
  r.err = err;
  // An error does not suppress the JSON: when conversion still yields a map, the result carries
  // both.
  if (map) r.json = ToJSON(*map);
  r.map = std::move(map);
  return r;
}

EventDecoder::Result DecodeBody(const std::function<void(evtxwriter::BinXml&)>& writeBody) {
  evtxwriter::ChunkBuilder builder;
  builder.setTablesFromCaches(false);
  evtxwriter::BinXml body = builder.newBody();
  writeBody(body);
  const auto at = builder.addRecord(body);
  EXPECT_TRUE(at.has_value()) << "body does not fit in a chunk";
  auto chunk = LoadChunk(builder);
  EventDecoder decoder(*chunk, RenderInWorkers);
  // If the record did not fit, decoding goes on at the first record offset, so the failure shows
  // as a test expectation and not as an exception.
  return decoder.Decode(at.value_or(evtxwriter::ChunkBuilder::kFirstRecordOffset));
}

void TemplateBody(evtxwriter::BinXml& b, const std::function<void(evtxwriter::BinXml&)>& skeleton,
                  std::vector<evtxwriter::Value> values) {
  static const auto kId = evtxwriter::Guid::mustParse("0F0E0D0C-0B0A-0908-0706-050403020100");
  b.fragmentHeader();
  b.templateInstance(kId, skeleton);
  b.instanceData(values);
  b.endOfStream();
}

std::string TemplateJSON(const std::function<void(evtxwriter::BinXml&)>& skeleton,
                         std::vector<evtxwriter::Value> values) {
  // Moving the values out is fine because DecodeBody calls the callback exactly once.
  auto r = DecodeBody([&](evtxwriter::BinXml& b) { TemplateBody(b, skeleton, std::move(values)); });
  EXPECT_FALSE(r.err) << r.err.message();
  return r.json;
}

std::optional<Bytes> ReadSample(const std::string& name) {
  std::ifstream f(std::string(EVTX_SAMPLES_DIR) + "/" + name, std::ios::binary);
  if (!f) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<Bytes> SplitChunks(const Bytes& file) {
  std::vector<Bytes> out;
  // Starts after the 4096-byte file header and drops an incomplete tail: 4096 + 65536 + 100 bytes
  // give one chunk.
  for (size_t off = 4096; off + ChunkSize <= file.size(); off += ChunkSize) {
    out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(off),
                     file.begin() + static_cast<std::ptrdiff_t>(off + ChunkSize));
  }
  return out;
}

}  // namespace evtx::testing
