// The rule cache: what yaml-cpp made of each rule file, and what loading
// made of that (each file's shape, see rule_shape.h), kept in one file per
// set of rule paths (and per build of the program), so that a load whose
// files did not change parses and compiles nothing. Each file's entry is
// trusted only while the file's size, inode and modification and change
// times are those it had when it was read; a folder is read again unless
// its own stamp is what it was (see FolderMemo), so files added or removed
// are seen. A cache file that is missing, of another build, truncated or
// damaged is as good as none: the files are parsed and the cache written
// anew (through a temporary file and a rename); a folder that cannot be
// written leaves the program without a cache, nothing more.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace detect {

// What identifies the contents of a file without reading it.
struct FileStamp {
  uint64_t size = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`; false when it cannot be taken.
bool StampFile(const std::string& path, FileStamp* out);
// The stamp of what `st` describes.
void StampFromStat(const struct stat& st, FileStamp* out);

struct CacheEntry {
  enum class Kind : uint8_t { Documents, Error };
  std::string_view path;
  FileStamp stamp;
  Kind kind = Kind::Documents;
  // What a load built from the shape does not read, apart at the cache
  // file's end with a checksum of its own (see RuleCache::Open): `body`,
  // `compiles` and `literals`, empty until opened.
  std::string_view rest;
  uint64_t restSum = 0;
  // Documents: EncodeRuleDocuments' bytes; Error: why the file is not YAML.
  std::string_view body;
  // One bit per rule document of the file (its collected documents, in
  // order; bit i of byte i / 8): the document compiled without a problem
  // under the cache's log source mapping, so its matchers may wait.
  std::string_view compiles;
  // What RequiredLiterals gave for each rule document that loaded as a
  // rule (EncodeKnownLiterals' bytes): it depends on the document alone.
  std::string_view literals;
  // What loading made of the file's documents under the cache's log source
  // mapping (rule_shape.h's bytes; empty: not known), which a load under the
  // same mapping takes as it is, parsing nothing.
  std::string_view shape;
};

// The texts each rule document needs, when known: by the document's place
// among the file's rule documents.
struct KnownLiterals {
  bool known = false;
  bool needsText = false;
  std::vector<std::string> texts;
};
void EncodeKnownLiterals(const std::vector<KnownLiterals>& docs, std::string* out);
// False (and nothing known) for bytes EncodeKnownLiterals did not write.
bool DecodeKnownLiterals(std::string_view bytes, std::vector<KnownLiterals>* docs);

// Whether bit `i` of a CacheEntry's `compiles` is set.
inline bool Compiles(std::string_view bits, size_t i) {
  return i / 8 < bits.size() && ((static_cast<uint8_t>(bits[i / 8]) >> (i % 8)) & 1) != 0;
}

class RuleCache {
 public:
  RuleCache() = default;
  ~RuleCache();
  RuleCache(const RuleCache&) = delete;
  RuleCache& operator=(const RuleCache&) = delete;

  // Chooses the cache file of `paths` (the rule paths as given, made
  // absolute) in `folder`; false (no cache) when the folder is empty or the
  // program's build cannot be told.
  bool Locate(const std::string& folder, const std::vector<std::string>& paths);
  const std::string& file() const { return file_; }
  // What the log source mapping of this load is (see RuleSet::Load);
  // empty: not known, so no entry's `compiles` counts. Set before Read.
  void SetMapping(std::string mapping) { mapping_ = std::move(mapping); }
  // Whether the entries' `compiles` bits were learnt under this mapping.
  bool CompilesHold() const { return compilesHold_; }
  bool MappingKnown() const { return !mapping_.empty(); }

  // Reads the cache file; a file that is missing, of another build or not
  // wholly sound gives an empty cache.
  void Read();
  // Takes cache file bytes apart (what Read does once the file is read).
  void Parse(std::string bytes);
  size_t size() const { return entries_.size(); }
  const std::vector<CacheEntry>& entries() const { return entries_; }
  // The entry with its body, compiles and literals read from its rest;
  // false when the rest is damaged.
  static bool Open(const CacheEntry& entry, CacheEntry* out);
  // The entry of the file at `path` when its stamp is `stamp`, else null.
  const CacheEntry* Find(std::string_view path, const FileStamp& stamp) const;
  // The same, trying the entry at `hint` first: entries are written in the
  // order files are listed, so on a warm load the n-th file's entry is
  // mostly the n-th, and no path is hashed.
  const CacheEntry* Find(std::string_view path, const FileStamp& stamp, size_t hint) const;

  // What the folders' walks found (FolderMemo's bytes), as read.
  std::string_view listing() const { return listing_; }

  // Writes `entries` and the walks' `listing` as the cache file,
  // atomically; false when it could not be (the caller goes on without).
  bool Write(const std::vector<CacheEntry>& entries, std::string_view listing = {}) const;
  // The bytes Write writes.
  std::string Encode(const std::vector<CacheEntry>& entries, std::string_view listing = {}) const;

 private:
  std::string file_;
  std::string build_;
  std::string mapping_;
  bool compilesHold_ = false;
  std::string_view listing_;
  // Takes apart the bytes the entries will point into.
  void ParseBytes(std::string_view all);
  void Unmap();
  std::string bytes_;
  // The cache file mapped whole (what Read does when it can): no copy of
  // it is made, and its pages come from the page cache as they are.
  const char* mapped_ = nullptr;
  size_t mappedSize_ = 0;
  std::vector<CacheEntry> entries_;
  // Made when a lookup first misses its hint (from any thread).
  mutable std::mutex byPathMu_;
  mutable std::atomic<bool> byPathMade_{false};
  mutable std::unordered_map<std::string_view, size_t> byPath_;
};

// Cache file bytes around `payload`: the magic, the format's version, the
// payload's length and checksum (what Encode puts before its payload), then
// `rest` (the entries' rests, in order).
std::string SealCachePayload(std::string_view payload, std::string_view rest = {});

// Whether a file's stamp is old enough to stand for its contents: a file
// changed within the last moments might change again within the same tick
// of the file system's clock, with the same size, after it was read.
bool StampSettled(const FileStamp& stamp, int64_t nowNs);
int64_t WallClockNs();

// The checksum the cache file's payload carries, for other bytes that
// carry their own.
uint64_t CacheChecksum(std::string_view bytes);

}  // namespace detect
