#include "detect/rules/rule_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "detect/rules/rule_node_codec.h"

namespace detect {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "QRYRULES";
// Raised whenever what the cache holds, or how, changes.
constexpr uint32_t kFormatVersion = 5;
constexpr size_t kHeaderSize = 8 + 4 + 8 + 8;
// How long a file must have been left alone for its stamp to be trusted.
constexpr int64_t kSettleNs = 100'000'000;
constexpr int64_t kSettleCoarseNs = 2'000'000'000;

int64_t Ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// A quick 64-bit checksum over 8-byte words: damage, not malice, is what
// it is for.
uint64_t Checksum(std::string_view bytes) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t w = 0;
    for (int b = 0; b < 8; b++) w |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i + b])) << (8 * b);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); i++) {
    h = (h ^ static_cast<uint8_t>(bytes[i])) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  return h;
}

uint64_t Word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The payload's checksum: Checksum's steps on four lanes of words taken in
// turn, which the processor works on at once, then the lanes and the rest
// of the bytes in one. Every warm load sums the whole cache file.
uint64_t PayloadChecksum(std::string_view bytes) {
  uint64_t lanes[4];
  for (int l = 0; l < 4; l++) lanes[l] = (0x9e3779b97f4a7c15ull + static_cast<uint64_t>(l)) ^ bytes.size();
  const char* p = bytes.data();
  size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    for (int l = 0; l < 4; l++) {
      uint64_t h = (lanes[l] ^ Word(p + i + 8 * l)) * 0x100000001b3ull;
      lanes[l] = h ^ (h >> 29);
    }
  }
  uint64_t h = lanes[0];
  for (int l = 1; l < 4; l++) {
    h = (h ^ lanes[l]) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); i++) {
    h = (h ^ static_cast<uint8_t>(bytes[i])) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  return h;
}

uint64_t Fixed64At(std::string_view bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return v;
}

// The running program's build: its path, size and modification time, so
// that a rebuilt program never reads what another build wrote.
bool BuildIdentity(std::string* out) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  FileStamp stamp;
  if (!StampFile(exe.string(), &stamp)) return false;
  *out = exe.string() + '\n' + std::to_string(stamp.size) + '\n' + std::to_string(stamp.modifiedNs) + '\n' +
         std::to_string(stamp.inode);
  return true;
}

}  // namespace

uint64_t CacheChecksum(std::string_view bytes) { return PayloadChecksum(bytes); }

void StampFromStat(const struct stat& st, FileStamp* out) {
  out->size = static_cast<uint64_t>(st.st_size);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->device = static_cast<uint64_t>(st.st_dev);
  out->modifiedNs = Ns(st.st_mtim);
  out->changedNs = Ns(st.st_ctim);
}

bool StampFile(const std::string& path, FileStamp* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  StampFromStat(st, out);
  return true;
}

int64_t WallClockNs() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return Ns(t);
}

bool StampSettled(const FileStamp& stamp, int64_t nowNs) {
  // Times in whole seconds are those of a file system that keeps no finer
  // ones: a change within the same second would not show.
  const bool wholeSeconds = stamp.modifiedNs % 1'000'000'000 == 0 && stamp.changedNs % 1'000'000'000 == 0;
  const int64_t settle = wholeSeconds ? kSettleCoarseNs : kSettleNs;
  return stamp.modifiedNs < nowNs - settle && stamp.changedNs < nowNs - settle;
}

bool RuleCache::Locate(const std::string& folder, const std::vector<std::string>& paths) {
  file_.clear();
  build_.clear();
  if (folder.empty() || !BuildIdentity(&build_)) return false;
  // The program's path is part of the name, so that two programs (or two
  // builds in their own folders) keep caches of their own; a rebuild
  // writes over its predecessor's.
  std::string key = build_.substr(0, build_.find('\n'));
  for (const std::string& p : paths) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return false;
    key += '\0';
    key += abs.string();
  }
  char name[40];
  std::snprintf(name, sizeof name, "rules-%016llx.cache", static_cast<unsigned long long>(Checksum(key)));
  file_ = (fs::path(folder) / name).string();
  return true;
}

RuleCache::~RuleCache() { Unmap(); }

void RuleCache::Unmap() {
  if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mappedSize_);
  mapped_ = nullptr;
  mappedSize_ = 0;
}

void RuleCache::Read() {
  listing_ = {};
  entries_.clear();
  byPath_.clear();
  byPathMade_.store(false);
  bytes_.clear();
  Unmap();
  compilesHold_ = false;
  if (file_.empty()) return;
  int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    // The file is replaced by a rename, never written in place, so what is
    // mapped stays as it was read.
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      mapped_ = static_cast<const char*>(map);
      mappedSize_ = static_cast<size_t>(st.st_size);
      // Every load reads the header and the payload: their pages at once,
      // not a fault for each; the rests after them are read seldom.
      if (mappedSize_ >= kHeaderSize) {
        const uint64_t length = Fixed64At(std::string_view(mapped_, mappedSize_), 12);
        const size_t hot = length < mappedSize_ - kHeaderSize ? kHeaderSize + length : mappedSize_;
#ifdef MADV_POPULATE_READ
        ::madvise(map, hot, MADV_POPULATE_READ);
#else
        ::madvise(map, hot, MADV_WILLNEED);
#endif
      }
      ParseBytes(std::string_view(mapped_, mappedSize_));
      return;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  Parse(std::move(bytes));
}

void RuleCache::Parse(std::string bytes) {
  entries_.clear();
  byPath_.clear();
  byPathMade_.store(false);
  Unmap();
  bytes_ = std::move(bytes);
  ParseBytes(bytes_);
}

void RuleCache::ParseBytes(std::string_view all) {
  entries_.clear();
  byPath_.clear();
  byPathMade_.store(false);
  compilesHold_ = false;
  listing_ = {};
  if (all.size() < kHeaderSize || all.substr(0, kMagic.size()) != kMagic) return;
  uint32_t version = 0;
  for (int i = 0; i < 4; i++) version |= static_cast<uint32_t>(static_cast<uint8_t>(all[8 + i])) << (8 * i);
  if (version != kFormatVersion) return;
  uint64_t length = Fixed64At(all, 12);
  uint64_t sum = Fixed64At(all, 20);
  // Only the payload is summed here: each entry's rest, after it, carries
  // its own sum, taken when the rest is read (most warm loads read none).
  if (length > all.size() - kHeaderSize) return;
  std::string_view payload = all.substr(kHeaderSize, length);
  std::string_view rest = all.substr(kHeaderSize + length);
  if (PayloadChecksum(payload) != sum) return;
  ByteReader in(payload);
  if (in.Text() != build_) return;
  const bool sameMapping = in.Text() == mapping_ && !mapping_.empty();
  const std::string_view listing = in.Text();
  uint64_t count = in.Varint();
  if (!in.ok() || count > payload.size()) return;
  std::vector<CacheEntry> entries;
  entries.reserve(count);
  for (uint64_t i = 0; i < count && in.ok(); i++) {
    CacheEntry e;
    e.path = in.Text();
    e.stamp.size = in.Fixed64();
    e.stamp.inode = in.Fixed64();
    e.stamp.device = in.Fixed64();
    e.stamp.modifiedNs = static_cast<int64_t>(in.Fixed64());
    e.stamp.changedNs = static_cast<int64_t>(in.Fixed64());
    uint8_t kind = in.Byte();
    if (kind > static_cast<uint8_t>(CacheEntry::Kind::Error)) in.Fail();
    e.kind = static_cast<CacheEntry::Kind>(kind);
    e.shape = in.Text();
    const uint64_t restLength = in.Varint();
    e.restSum = in.Fixed64();
    if (restLength > rest.size()) in.Fail();
    if (!in.ok()) break;
    e.rest = rest.substr(0, restLength);
    rest.remove_prefix(restLength);
    entries.push_back(e);
  }
  if (!in.ok() || !in.AtEnd() || !rest.empty()) return;
  entries_ = std::move(entries);
  compilesHold_ = sameMapping;
  listing_ = listing;
}

const CacheEntry* RuleCache::Find(std::string_view path, const FileStamp& stamp, size_t hint) const {
  if (hint < entries_.size() && entries_[hint].path == path) {
    const CacheEntry& e = entries_[hint];
    return e.stamp == stamp ? &e : nullptr;
  }
  return Find(path, stamp);
}

const CacheEntry* RuleCache::Find(std::string_view path, const FileStamp& stamp) const {
  if (entries_.empty()) return nullptr;
  if (!byPathMade_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(byPathMu_);
    if (!byPathMade_.load(std::memory_order_relaxed)) {
      byPath_.reserve(entries_.size());
      for (size_t i = 0; i < entries_.size(); i++) byPath_.emplace(entries_[i].path, i);
      byPathMade_.store(true, std::memory_order_release);
    }
  }
  auto it = byPath_.find(path);
  if (it == byPath_.end()) return nullptr;
  const CacheEntry& e = entries_[it->second];
  return e.stamp == stamp ? &e : nullptr;
}

bool RuleCache::Open(const CacheEntry& entry, CacheEntry* out) {
  *out = entry;
  if (PayloadChecksum(entry.rest) != entry.restSum) return false;
  ByteReader in(entry.rest);
  out->body = in.Text();
  out->compiles = in.Text();
  out->literals = in.Text();
  return in.ok() && in.AtEnd();
}

std::string RuleCache::Encode(const std::vector<CacheEntry>& entries, std::string_view listing) const {
  std::string payload, rests, rest;
  AppendText(&payload, build_);
  AppendText(&payload, mapping_);
  AppendText(&payload, listing);
  AppendVarint(&payload, entries.size());
  for (const CacheEntry& e : entries) {
    AppendText(&payload, e.path);
    AppendFixed64(&payload, e.stamp.size);
    AppendFixed64(&payload, e.stamp.inode);
    AppendFixed64(&payload, e.stamp.device);
    AppendFixed64(&payload, static_cast<uint64_t>(e.stamp.modifiedNs));
    AppendFixed64(&payload, static_cast<uint64_t>(e.stamp.changedNs));
    payload.push_back(static_cast<char>(e.kind));
    AppendText(&payload, e.shape);
    rest.clear();
    AppendText(&rest, e.body);
    AppendText(&rest, e.compiles);
    AppendText(&rest, e.literals);
    AppendVarint(&payload, rest.size());
    AppendFixed64(&payload, PayloadChecksum(rest));
    rests += rest;
  }
  return SealCachePayload(payload, rests);
}

void EncodeKnownLiterals(const std::vector<KnownLiterals>& docs, std::string* out) {
  AppendVarint(out, docs.size());
  for (const KnownLiterals& d : docs) {
    out->push_back(static_cast<char>(!d.known ? 0 : d.needsText ? 2 : 1));
    if (!d.known || !d.needsText) continue;
    AppendVarint(out, d.texts.size());
    for (const std::string& t : d.texts) AppendText(out, t);
  }
}

bool DecodeKnownLiterals(std::string_view bytes, std::vector<KnownLiterals>* docs) {
  docs->clear();
  ByteReader in(bytes);
  uint64_t count = in.Varint();
  if (!in.ok() || count > bytes.size()) return false;
  docs->resize(count);
  for (KnownLiterals& d : *docs) {
    uint8_t state = in.Byte();
    if (state > 2) in.Fail();
    d.known = state != 0;
    d.needsText = state == 2;
    if (!d.needsText) continue;
    uint64_t n = in.Varint();
    if (n > bytes.size()) in.Fail();
    for (uint64_t i = 0; i < n && in.ok(); i++) d.texts.emplace_back(in.Text());
  }
  if (!in.ok() || !in.AtEnd()) {
    docs->clear();
    return false;
  }
  return true;
}

std::string SealCachePayload(std::string_view payload, std::string_view rest) {
  std::string out(kMagic);
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((kFormatVersion >> (8 * i)) & 0xff));
  AppendFixed64(&out, payload.size());
  AppendFixed64(&out, PayloadChecksum(payload));
  out += payload;
  out += rest;
  return out;
}

bool RuleCache::Write(const std::vector<CacheEntry>& entries, std::string_view listing) const {
  if (file_.empty()) return false;
  const std::string& file = file_;
  std::error_code ec;
  fs::path target(file);
  fs::create_directories(target.parent_path(), ec);
  std::string bytes = Encode(entries, listing);
  std::string temp = file + ".tmp." + std::to_string(::getpid());
  // A new file of our own, never one found at that name (a link planted
  // where the cache folder is shared must not be written through).
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  bool ok = put == bytes.size();
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace detect
