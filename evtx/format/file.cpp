// Opening an event log file, its header, and dirty-header repair.
#include "evtx/format/file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "encoding/quote.h"
#include "encoding/reader.h"
#include "evtx/core/processors.h"
#include "evtx/core/settings.h"
#include "evtx/format/chunk_signature.h"
#include "evtx/format/chunk_slots.h"
#include "log/log.h"

namespace evtx {

namespace {

// "open PATH: no such file or directory", the way the platform words it.
errors::Error SysError(const char* op, const std::string& path, int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return errors::Error::New(std::string(op) + " " + path + ": " + text);
}

// One pread, retried on interruption. Returns bytes read or -1.
ssize_t ReadAt(int fd, void* buf, size_t n, int64_t offset) {
  for (;;) {
    ssize_t got = pread(fd, buf, n, offset);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

int ProcessorsUsable() {
  int n = CPU_COUNT(&ProcessorsAtStart());
  if (n <= 0) n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  return n > 0 ? n : 1;
}

}  // namespace

int MaxJobs = ProcessorsUsable();

void CapJobs(int64_t most) {
  if (most >= 1 && most < MaxJobs) MaxJobs = static_cast<int>(most);
}

ssize_t Chunk::ReadBytes(int fd, int64_t offset) {
  Data.resize(ChunkSize);
  ssize_t got = ReadAt(fd, Data.data(), ChunkSize, offset);
  const size_t filled = got > 0 ? static_cast<size_t>(got) : 0;
  std::memset(Data.data() + filled, 0, ChunkSize - filled);
  return got;
}

const errors::Error& ErrCorruptedHeader() {
  static const errors::Error e = errors::Error::New("Corrupted header");
  return e;
}
const errors::Error& ErrDirtyFile() {
  static const errors::Error e = errors::Error::New("File is flagged as dirty");
  return e;
}
const errors::Error& ErrRepairFailed() {
  static const errors::Error e = errors::Error::New("File header could not be repaired");
  return e;
}

bool IsContentError(const errors::Error& err) {
  return err.Is(ErrCorruptedHeader()) || err.Is(ErrDirtyFile()) || err.Is(ErrRepairFailed()) || errors::IsEOF(err) ||
         errors::IsUnexpectedEOF(err);
}

errors::Error DecodeFileHeader(const uint8_t* p, size_t n, FileHeader* h) {
  encoding::MemReader r(p, n);
  // Byte arrays are read whole: a file that ends inside one is cut short.
  errors::Error err = r.ReadBytes(h->Magic, 8);
  if (!err) err = r.Read(h->FirstChunkNum);
  if (!err) err = r.Read(h->LastChunkNum);
  if (!err) err = r.Read(h->NextRecordID);
  if (!err) err = r.Read(h->HeaderSpace);
  if (!err) err = r.Read(h->MinVersion);
  if (!err) err = r.Read(h->MajVersion);
  if (!err) err = r.Read(h->ChunkDataOffset);
  if (!err) err = r.Read(h->ChunkCount);
  if (!err) err = r.ReadBytes(h->Unknown, 76);
  if (!err) err = r.Read(h->Flags);
  if (!err) err = r.Read(h->CheckSum);
  return err;
}

std::string FileHeader::String() const {
  const std::string_view magic(reinterpret_cast<const char*>(Magic), 8);
  return fmt::format(
      "Magic: {}\nFirstChunkNum: {}\nLastChunkNum: {}\nNumNextRecord: {}\nHeaderSpace: {}\nMinVersion: 0x{:04x}\n"
      "MaxVersion: 0x{:04x}\nSizeHeader: {}\nChunkCount: {}\nFlags: 0x{:08x}\nCheckSum: 0x{:08x}\n",
      MonitorProfile() ? std::string(magic) : encoding::QuoteText(magic), FirstChunkNum, LastChunkNum, NextRecordID,
      HeaderSpace, MinVersion, MajVersion, ChunkDataOffset, ChunkCount, Flags, CheckSum);
}

namespace {

// What a count keeps of the chunk headers: enough for the slots of a
// 64 MiB file; the later ones are read as they are needed.
constexpr size_t kMostCountedHeads = 1024;

// Keeps the chunk headers that lie whole in the bytes read at `at`.
void KeepHeads(CountedHeads* heads, const char* read, int64_t at, int64_t got) {
  const int64_t slots = static_cast<int64_t>(heads->have.size());
  int64_t k = at <= heads->first ? 0 : (at - heads->first + ChunkSize - 1) / ChunkSize;
  for (; k < slots; ++k) {
    const int64_t offset = heads->first + k * ChunkSize;
    if (offset + ChunkHeaderSize > at + got) break;
    std::memcpy(heads->bytes.data() + k * ChunkHeaderSize, read + (offset - at), ChunkHeaderSize);
    heads->have[static_cast<size_t>(k)] = 1;
  }
}

// Signatures that begin from `pos` on, before `to` when it is not negative
// (the 7 bytes past it are read for a signature that begins before it and
// ends after; one that begins later does not fit).
// The chunk headers read whole go to `heads` when given.
uint16_t CountSignaturesIn(int fd, int64_t pos, int64_t to, CountedHeads* heads = nullptr) {
  uint16_t count = 0;  // wraps past 65535, as the header's field does
  // Read over at once, so not zero-filled. The block stays well inside a
  // processor's own cache (1 MiB on the machine measured), where the
  // kernel's copy out of the page cache writes faster than to a block that
  // overflows it; each read lands on a cache line boundary of the block,
  // with the bytes carried over just before it, and (after the first)
  // starts at a page boundary of the file (counting System.evtx on one
  // processor, 1 MiB blocks read as they came: 0.86 to 0.94 ms; now 0.76
  // to 0.84 ms).
  constexpr size_t kBlock = size_t{1} << 18;
  constexpr size_t kFront = 64;  // room for the carried bytes
  constexpr int64_t kPage = 4096;
  const std::unique_ptr<char[]> block(new char[kFront + kBlock + kFront]);
  char* const buf =
      reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block.get()) + kFront - 1) & ~uintptr_t{kFront - 1}) +
      kFront;
  size_t kept = 0;  // bytes carried over from the previous block, just before buf
  for (;;) {
    // The first read ends at a page boundary; every later one starts at one.
    size_t want = kBlock - static_cast<size_t>(pos % kPage);
    if (to >= 0) {
      const int64_t left = to + static_cast<int64_t>(kChunkSignature.size()) - 1 - pos;
      if (left <= 0) break;
      want = std::min(want, static_cast<size_t>(left));
    }
    ssize_t got = ReadAt(fd, buf, want, pos);
    if (got <= 0) break;
    if (heads != nullptr) KeepHeads(heads, buf, pos, got);
    pos += got;
    const auto* p = reinterpret_cast<const uint8_t*>(buf) - kept;
    const auto* end = reinterpret_cast<const uint8_t*>(buf) + got;
    while (true) {
      const size_t at = FindChunkSignature(p, static_cast<size_t>(end - p));
      if (at == static_cast<size_t>(end - p)) break;
      ++count;
      p += at + kChunkSignature.size();
    }
    // Keep the last 7 bytes so a signature across the boundary is found;
    // never keep bytes of a signature already counted.
    kept = std::min<size_t>(7, static_cast<size_t>(end - p));
    std::memmove(buf - kept, reinterpret_cast<const char*>(end) - kept, kept);
  }
  return count;
}

// A file is counted in parts of at least this size at once, one per
// decoding thread: the count is a pass over the whole file that comes
// before any of its chunks is read.
constexpr int64_t kCountSplitBytes = int64_t{4} << 20;

}  // namespace

const uint8_t* CountedHeads::Find(int64_t offset) const {
  if (have.empty() || offset < first || (offset - first) % ChunkSize != 0) return nullptr;
  const auto k = static_cast<size_t>((offset - first) / ChunkSize);
  return k < have.size() && have[k] != 0 ? bytes.data() + k * ChunkHeaderSize : nullptr;
}

uint16_t CountChunkSignatures(int fd, int64_t pos) { return CountChunkSignatures(fd, pos, nullptr); }

uint16_t CountChunkSignatures(int fd, int64_t pos, CountedHeads* heads) {
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (MaxJobs <= 1 || !known || st.st_size - pos < kCountSplitBytes) {
    if (heads != nullptr) {
      heads->have.clear();
      if (known && heads->first >= 0 && st.st_size > heads->first) {
        const auto slots = static_cast<size_t>((st.st_size - heads->first + ChunkSize - 1) / ChunkSize);
        heads->have.assign(std::min(slots, kMostCountedHeads), 0);
        heads->bytes.resize(heads->have.size() * ChunkHeaderSize);
      }
      if (heads->have.empty()) heads = nullptr;
    }
    return CountSignaturesIn(fd, pos, -1, heads);
  }
  const int64_t bytes = st.st_size - pos;
  const int64_t parts = std::min<int64_t>(MaxJobs, std::max<int64_t>(2, bytes / kCountSplitBytes));
  // Part k counts from starts[k] to starts[k + 1]; the last to the end.
  std::vector<int64_t> starts;
  for (int64_t k = 0; k < parts; ++k) starts.push_back(pos + bytes * k / parts);
  std::vector<uint16_t> counts(static_cast<size_t>(parts), 0);
  {
    std::vector<std::unique_ptr<ThreadElsewhere>> others;
    for (size_t k = 1; k < starts.size(); ++k) {
      const int64_t from = starts[k];
      const int64_t to = k + 1 < starts.size() ? starts[k + 1] : -1;
      uint16_t* count = &counts[k];
      auto other = std::make_unique<ThreadElsewhere>([count, fd, from, to] { *count = CountSignaturesIn(fd, from, to); });
      // Where no thread can be made, this one counts the part.
      if (!other->started()) *count = CountSignaturesIn(fd, from, to);
      others.push_back(std::move(other));
    }
    counts[0] = CountSignaturesIn(fd, pos, starts.size() > 1 ? starts[1] : -1);
  }  // joined
  uint16_t total = 0;  // wraps as the single count does
  for (const uint16_t count : counts) total = static_cast<uint16_t>(total + count);
  return total;
}

void FileHeader::SetChunksFound(uint16_t found) {
  ChunkCount = found;
  LastChunkNum = static_cast<uint16_t>(found - 1);
  Flags = 0;
}

errors::Error FileHeader::Repair(int fd, int64_t pos) {
  const uint16_t count = CountChunkSignatures(fd, pos);
  if (ChunkCount > count) return ErrRepairFailed();
  SetChunksFound(count);
  return {};
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

errors::Error File::ParseFileHeader() {
  std::lock_guard<std::mutex> lock(mu_);
  uint8_t buf[128];
  size_t have = 0;
  while (have < sizeof(buf)) {
    ssize_t got = ReadAt(fd_, buf + have, sizeof(buf) - have, static_cast<int64_t>(have));
    if (got < 0) return SysError("read", path_, errno);
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  return DecodeFileHeader(buf, have, &Header);
}

FileIdentity File::Identity() {
  std::lock_guard<std::mutex> lock(mu_);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

errors::Error File::Reopen() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path_, errno);
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return {};
}

errors::Error File::Close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  const int errnum = errno;
  fd_ = -1;
  if (rc != 0 && MonitorProfile()) return SysError("close", path_, errnum);
  return {};
}

std::pair<FilePtr, errors::Error> New(const std::string& path) {
  auto f = std::make_unique<File>();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::move(f), SysError("open", path, errno)};
  f->fd_ = fd;
  f->path_ = path;
  errors::Error err = f->ParseFileHeader();
  return {std::move(f), err};
}

std::pair<FilePtr, errors::Error> Open(const std::string& path) {
  auto [f, err] = New(path);
  if (err) return {std::move(f), err};
  if (std::memcmp(f->Header.Magic, "ElfFile\0", 8) != 0) return {std::move(f), ErrCorruptedHeader()};
  if (f->Header.Flags == 1) return {std::move(f), ErrDirtyFile()};
  return {std::move(f), errors::Error()};
}

std::pair<FilePtr, errors::Error> OpenDirty(const std::string& path) {
  auto [f, err] = Open(path);
  if (!err.Is(ErrDirtyFile())) return {std::move(f), err};
  const uint16_t claimed = f->Header.ChunkCount;
  f->countedHeads_.first = f->Header.ChunkDataOffset;
  const uint16_t found = CountChunkSignatures(f->fd(), 128, &f->countedHeads_);
  // A header that counts chunks of which not one is there leaves nothing
  // to read.
  if (found == 0 && claimed > 0) return {std::move(f), ErrRepairFailed()};
  // The chunks that are there are read all the same.
  if (claimed > found) {
    f->headerAsRead_ = f->Header;
    f->chunksClaimed_ = claimed;
  }
  f->Header.SetChunksFound(found);
  return {std::move(f), errors::Error()};
}

std::pair<std::vector<int64_t>, errors::Error> File::ChunkSlots() {
  std::vector<int64_t> slots;
  const int64_t first = Header.ChunkDataOffset;
  slots.reserve(Header.ChunkCount);
  for (uint16_t n = 0; n < Header.ChunkCount; ++n) slots.push_back(first + static_cast<int64_t>(n) * ChunkSize);
  std::pair<std::vector<ChunkSlot>, errors::Error> signed_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    signed_ = ReadChunkSlots(fd_, first + static_cast<int64_t>(Header.ChunkCount) * ChunkSize);
  }
  for (const ChunkSlot& slot : signed_.first) slots.push_back(slot.offset);
  if (signed_.second) return {std::move(slots), errors::Error::New(path_ + ": " + signed_.second.message())};
  return {std::move(slots), errors::Error()};
}

std::pair<ChunkPtr, errors::Error> File::FetchRawChunk(int64_t offset) {
  std::lock_guard<std::mutex> lock(mu_);
  return ReadRawChunk(offset);
}

errors::Error File::ReadChunkHeader(int fd, int64_t offset, uint8_t* bytes) const {
  if (const uint8_t* head = countedHeads_.Find(offset)) {
    std::memcpy(bytes, head, ChunkHeaderSize);
    return {};
  }
  std::memset(bytes, 0, ChunkHeaderSize);
  ssize_t got = ReadAt(fd, bytes, ChunkHeaderSize, offset);
  if (got < 0) return SysError("read", path_, errno);
  if (got == 0) return errors::EOFError();
  return {};
}

std::pair<ChunkPtr, errors::Error> File::ReadRawChunk(int64_t offset) {
  auto c = std::make_shared<Chunk>();
  c->Offset = offset;
  c->Data.assign(ChunkHeaderSize, 0);
  if (errors::Error err = ReadChunkHeader(fd_, offset, c->Data.data())) return {c, err};
  DecodeChunkHeader(c->Data.data(), &c->Header);
  return {c, {}};
}

std::pair<ChunkPtr, errors::Error> File::FetchChunk(int64_t offset, ChunkBytes* room) {
  auto c = std::make_shared<Chunk>();
  c->Offset = offset;
  if (room != nullptr) c->Data.swap(*room);
  // Without the file's lock: a read at its own offset disturbs no other,
  // and chunks loaded on several threads at once would otherwise queue
  // here, each waking the next.
  ssize_t got = c->ReadBytes(fd_, offset);
  if (got < 0) return {c, SysError("read", path_, errno)};
  if (got == 0) return {c, errors::EOFError()};
  DecodeChunkHeader(c->Data.data(), &c->Header);
  errors::Error err = ParseChunkTables(*c, false);
  if (!err && c->DamagedBytes > 0) {
    logging::LogSubject subject(path_);
    Warnf("Chunk @ 0x{:08x}: {} bytes of damaged records stepped over", offset, c->DamagedBytes);
  }
  return {c, err};
}

}  // namespace evtx
