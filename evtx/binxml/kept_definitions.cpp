#include "evtx/binxml/kept_definitions.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "evtx/binxml/chunk_tables.h"
#include "evtx/core/arena.h"
#include "evtx/core/settings.h"
#include "evtx/core/spinning_mutex.h"

namespace evtx {

namespace {

// The names a watched decoding read, as spans of the chunk's bytes.
struct NameReads {
  std::vector<std::pair<int64_t, int64_t>> spans;
};
thread_local NameReads* tWatched = nullptr;

// What makes two decodings of the same bytes the same.
struct Where {
  int64_t offset = 0;
  int64_t chunkBytes = 0;
  int depth = 0;
  uint8_t settings = 0;
  bool operator==(const Where&) const = default;
};

uint8_t SettingsNow() {
  return static_cast<uint8_t>((XMLChosen() ? 1 : 0) | (ModeCarving ? 2 : 0) | (MonitorProfile() ? 4 : 0));
}

// One kept decoding: its bytes (from the definition's offset to where the
// decoding ended), the names it read outside them with their bytes, and
// its records.
struct Kept {
  Where where;
  int64_t end = 0;
  const uint8_t* bytes = nullptr;  // end - where.offset of them
  struct Span {
    int64_t at = 0;
    int64_t size = 0;
    const uint8_t* bytes = nullptr;
  };
  const Span* spans = nullptr;
  uint32_t spanCount = 0;
  TemplateDefinitionData def;
  uint64_t serial = 0;

  bool Matches(const uint8_t* data, int64_t size) const {
    if (end > size || std::memcmp(data + where.offset, bytes, static_cast<size_t>(end - where.offset)) != 0) {
      return false;
    }
    for (uint32_t i = 0; i < spanCount; ++i) {
      const Span& s = spans[i];
      if (s.at < 0 || s.at + s.size > size || std::memcmp(data + s.at, s.bytes, static_cast<size_t>(s.size)) != 0) {
        return false;
      }
    }
    return true;
  }
};

// The kept records live in blocks: chunks that use a block hold it, so
// that starting afresh when the store is full frees only what no chunk
// uses any more.
struct Block {
  Arena arena{65536};
};

// All that is kept, for every thread (a chunk may be decoded on one and
// its events rendered on another; the records never change once kept).
struct Store {
  SpinningMutex mu;
  std::shared_ptr<Block> block = std::make_shared<Block>();
  // Counts the times the store started afresh: what a thread found under
  // an earlier count holds a block the store let go. Read by every look-up
  // on every thread, it has a cache line of its own, away from the lock
  // that the threads write.
  alignas(64) std::atomic<uint64_t> generation{0};
  std::unordered_multimap<uint64_t, const Kept*> index;
  // The same records in the order they were kept.
  std::vector<std::pair<uint64_t, const Kept*>> kept;
  uint64_t lastSerial = 0;
  // The decodings met once, by a hash of their bytes: a definition is kept
  // only when met again. Most are met once, and keeping one costs memory
  // first touched here, which on some machines costs more than decoding it
  // a few times.
  std::unordered_set<uint64_t> metOnce;
};

Store& TheStore() {
  static Store* store = new Store;  // used by decoding threads to the very end
  return *store;
}

// Far more than the definitions of the logs seen need (a few hundred
// kilobytes), and little beside the chunks in flight.
constexpr size_t kMaxStoreBytes = size_t{4} << 20;
// Definitions larger than this are decoded every time.
constexpr int64_t kMaxKeptDefinitionBytes = int64_t{16} << 10;
// Hashes of definitions met once that are remembered (a few bytes each).
constexpr size_t kMaxMetOnce = size_t{1} << 16;

uint64_t KeyOf(const Where& w, const uint8_t* data, int64_t size) {
  // The definition's header (its identifier and size) and the offset tell
  // definitions apart well enough; the whole bytes are compared after.
  const int64_t headBytes = std::min<int64_t>(24, size - w.offset);
  uint64_t h = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(data + w.offset), static_cast<size_t>(headBytes)));
  h ^= static_cast<uint64_t>(w.offset) * 0x9E3779B97F4A7C15ULL;
  h ^= (static_cast<uint64_t>(w.chunkBytes) << 20) ^ (static_cast<uint64_t>(w.depth) << 8) ^ w.settings;
  return h;
}

std::string_view CopyText(Arena& a, std::string_view s) {
  if (s.empty()) return {};
  char* p = a.NewArrayToFill<char>(s.size());
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

const uint8_t* CopyBytes(Arena& a, const uint8_t* p, size_t n) {
  if (p == nullptr || n == 0) return p == nullptr ? nullptr : reinterpret_cast<const uint8_t*>("");
  auto* q = a.NewArrayToFill<uint8_t>(n);
  std::memcpy(q, p, n);
  return q;
}

Name CopyName(Arena& a, const Name& n) {
  Name c = n;
  c.text = CopyText(a, n.text);
  return c;
}

// A copy of a definition's record in the store's arena, with the text it
// points at in the chunk copied along; none for records that bring values
// or other definitions of their own (such definitions are not kept).
const Element* CopyRecord(Arena& a, const Element* e) {
  switch (e->kind) {
    case Kind::BinXMLEOF:
    case Kind::BinXMLCloseStartElementTag:
    case Kind::BinXMLCloseEmptyElementTag:
    case Kind::BinXMLEndElementTag: return a.New<Element>(Element{e->kind});
    case Kind::ElementStart: {
      const auto& s = *static_cast<const ElementStart*>(e);
      auto* c = a.New<ElementStart>(s);
      c->ElemName = CopyName(a, s.ElemName);
      c->Attributes = {};
      if (s.Attributes.size != 0) {
        c->Attributes.data = a.NewArray<Attribute>(s.Attributes.size);
        c->Attributes.size = c->Attributes.cap = s.Attributes.size;
      }
      for (uint32_t i = 0; i < s.Attributes.size; ++i) {
        const Attribute& from = s.Attributes[i];
        Attribute& to = c->Attributes[i];
        to.Token = from.Token;
        to.NameOffset = from.NameOffset;
        to.AttrName = CopyName(a, from.AttrName);
        if (from.AttributeData != nullptr && (to.AttributeData = CopyRecord(a, from.AttributeData)) == nullptr) {
          return nullptr;
        }
        if (from.MoreData.size != 0) {
          to.MoreData.data = a.NewArray<const Element*>(from.MoreData.size);
          to.MoreData.size = to.MoreData.cap = from.MoreData.size;
        }
        for (uint32_t j = 0; j < from.MoreData.size; ++j) {
          if (from.MoreData[j] == nullptr) continue;
          if ((to.MoreData[j] = CopyRecord(a, from.MoreData[j])) == nullptr) return nullptr;
        }
      }
      return c;
    }
    case Kind::ValueText: {
      const auto& v = *static_cast<const ValueText*>(e);
      auto* c = a.New<ValueText>(v);
      c->units = CopyBytes(a, v.units, 2 * size_t{v.count});
      return c;
    }
    case Kind::CharEntityRef: return a.New<CharEntityRef>(*static_cast<const CharEntityRef*>(e));
    case Kind::BinXMLEntityReference: {
      const auto& v = *static_cast<const EntityReference*>(e);
      auto* c = a.New<EntityReference>(v);
      c->EntityName = CopyName(a, v.EntityName);
      return c;
    }
    case Kind::NormalSubstitution:
    case Kind::OptionalSubstitution: return a.New<Substitution>(*static_cast<const Substitution*>(e));
    case Kind::CDataSection:
    case Kind::PIData: {
      const auto& v = *static_cast<const CharacterData*>(e);
      auto* c = a.New<CharacterData>(v);
      c->units = CopyBytes(a, v.units, 2 * size_t{v.count});
      return c;
    }
    case Kind::PITarget: {
      const auto& v = *static_cast<const PITarget*>(e);
      auto* c = a.New<PITarget>(v);
      c->TargetName = CopyName(a, v.TargetName);
      return c;
    }
    case Kind::EmptyElement:
    case Kind::TemplateInstance:
    case Kind::Fragment:
    case Kind::Value: return nullptr;
  }
  return nullptr;
}

// The chunk holds the block its definition's records are in.
void Hold(ChunkTables& chunk, const std::shared_ptr<Block>& block) {
  if (chunk.keptBlocks.empty() || chunk.keptBlocks.back().get() != static_cast<const void*>(block.get())) {
    chunk.keptBlocks.push_back(block);
  }
}

// The definition as decoded into the chunk: its head, over the kept records.
void TakeKept(const TemplateDefinitionData& kept, TemplateDefinitionData* def) {
  def->Unknown3 = kept.Unknown3;
  std::memcpy(def->ID, kept.ID, sizeof(def->ID));
  def->Size = kept.Size;
  def->FragHeader = kept.FragHeader;
  def->Elements = kept.Elements;
  def->EOFToken = kept.EOFToken;
}

// What one thread found in the store, in front of it: every chunk looks
// its definitions up, and with every processor decoding, the store's lock
// taken for each (and held while their bytes are compared) kept the
// threads waiting for one another. Only records found in the store's
// present block are here, and the block is held, so the records live as
// long as they are listed; once the store starts afresh they are dropped
// at the thread's next look-up, so that no thread keeps an old block.
struct NearKept {
  uint64_t generation = 0;
  std::shared_ptr<Block> block;
  std::unordered_multimap<uint64_t, const Kept*> index;
  size_t seen = 0;  // of the store's list of records kept, those listed here
};

NearKept& ThreadKept() {
  thread_local NearKept near;
  return near;
}

// A thread lists no more records than this (real logs need a few hundred);
// past it, it looks up the store itself for what it does not list.
constexpr size_t kMaxNearKept = 4096;

const Kept* MatchIn(const std::unordered_multimap<uint64_t, const Kept*>& index, const Where& w, uint64_t key,
                    const uint8_t* data, int64_t size) {
  const auto [from, to] = index.equal_range(key);
  for (auto it = from; it != to; ++it) {
    const Kept* k = it->second;
    if (k->where == w && k->Matches(data, size)) return k;
  }
  return nullptr;
}

// The kept records matching the bytes, and the block that holds them.
const Kept* Find(const Where& w, uint64_t key, const uint8_t* data, int64_t size,
                 const std::shared_ptr<Block>** block) {
  Store& s = TheStore();
  NearKept& near = ThreadKept();
  const uint64_t generation = s.generation.load(std::memory_order_relaxed);
  if (near.block != nullptr && near.generation == generation) {
    if (const Kept* k = MatchIn(near.index, w, key, data, size)) {
      *block = &near.block;
      return k;
    }
  }
  // Under the lock the thread only takes what was kept since it last
  // looked, every record at once (threads meeting a log's first chunks
  // would otherwise each come back for every definition), and compares
  // bytes after it: the records never change once kept, and the block
  // held keeps them.
  thread_local std::vector<std::pair<uint64_t, const Kept*>> fresh;
  thread_local std::vector<const Kept*> candidates;
  fresh.clear();
  candidates.clear();
  {
    std::lock_guard<SpinningMutex> lock(s.mu);
    if (near.block != s.block) {
      near.block = s.block;
      near.index.clear();
      near.seen = 0;
    }
    near.generation = s.generation.load(std::memory_order_relaxed);
    const size_t added = s.kept.size() - near.seen;
    if (near.index.size() + added <= kMaxNearKept) {
      fresh.assign(s.kept.begin() + static_cast<std::ptrdiff_t>(near.seen), s.kept.end());
      near.seen = s.kept.size();
    } else {
      const auto [from, to] = s.index.equal_range(key);
      for (auto it = from; it != to; ++it) {
        if (it->second->where == w) candidates.push_back(it->second);
      }
    }
  }
  *block = &near.block;
  if (!fresh.empty()) {
    near.index.insert(fresh.begin(), fresh.end());
    if (const Kept* k = MatchIn(near.index, w, key, data, size)) return k;
  }
  for (const Kept* k : candidates) {
    if (k->Matches(data, size)) return k;
  }
  return nullptr;
}

std::string_view Text(const uint8_t* data, int64_t from, int64_t to) {
  return {reinterpret_cast<const char*>(data + from), static_cast<size_t>(to - from)};
}

// Keeps the decoding of `def` that ended at `end` when it was met before,
// unless it holds records that cannot be kept; `def` then takes the kept
// one's number.
void Keep(const Where& w, uint64_t key, const uint8_t* data, int64_t end, const NameReads& reads,
          TemplateDefinitionData& def) {
  uint64_t met = key ^ std::hash<std::string_view>{}(Text(data, w.offset, end));
  for (const auto& [from, to] : reads.spans) {
    met = met * 0x9E3779B97F4A7C15ULL ^ std::hash<std::string_view>{}(Text(data, from, to));
  }
  Store& s = TheStore();
  std::lock_guard<SpinningMutex> lock(s.mu);
  if (s.metOnce.size() >= kMaxMetOnce) s.metOnce.clear();
  if (s.metOnce.insert(met).second) return;
  if (s.block->arena.BytesReserved() > kMaxStoreBytes) {
    s.index.clear();
    s.kept.clear();
    s.block = std::make_shared<Block>();
    s.generation.fetch_add(1, std::memory_order_relaxed);
  }
  Arena& a = s.block->arena;
  auto* k = a.New<Kept>();
  k->where = w;
  k->end = end;
  k->bytes = CopyBytes(a, data + w.offset, static_cast<size_t>(end - w.offset));
  std::vector<Kept::Span> outside;
  for (const auto& [from, to] : reads.spans) {
    if (from >= w.offset && to <= end) continue;
    outside.push_back({from, to - from, CopyBytes(a, data + from, static_cast<size_t>(to - from))});
  }
  if (!outside.empty()) {
    auto* spans = a.NewArrayToFill<Kept::Span>(outside.size());
    std::memcpy(static_cast<void*>(spans), outside.data(), outside.size() * sizeof(Kept::Span));
    k->spans = spans;
    k->spanCount = static_cast<uint32_t>(outside.size());
  }
  TakeKept(def, &k->def);
  k->def.home = nullptr;
  if (def.Elements.size != 0) {
    k->def.Elements.data = a.NewArray<const Element*>(def.Elements.size);
    k->def.Elements.size = k->def.Elements.cap = def.Elements.size;
  }
  for (uint32_t i = 0; i < def.Elements.size; ++i) {
    // Records that bring definitions or values of their own are not kept;
    // what was copied of them stays unused in the block.
    if (def.Elements[i] == nullptr || (k->def.Elements[i] = CopyRecord(a, def.Elements[i])) == nullptr) return;
  }
  k->serial = ++s.lastSerial;
  def.keptSerial = k->serial;
  s.index.emplace(key, k);
  s.kept.emplace_back(key, k);
}

}  // namespace

void NoteNameRead(int64_t start, int64_t end) {
  if (tWatched != nullptr && end > start) tWatched->spans.emplace_back(start, end);
}

errors::Error DecodeDefinitionKept(ParseContext& ctx, encoding::MemReader& r, TemplateDefinitionData* def,
                                   ChunkTables& chunk) {
  // With diagnostics every record decoded is noted for the messages.
  if (DiagnosticsOn()) return ParseTemplateDefinitionData(ctx, r, def);
  const uint8_t* const data = r.data();
  const int64_t size = r.size();
  const Where w{r.Pos(), size, ctx.depth, SettingsNow()};
  if (w.offset < 0 || w.offset >= size) return ParseTemplateDefinitionData(ctx, r, def);
  const uint64_t key = KeyOf(w, data, size);
  const std::shared_ptr<Block>* block = nullptr;
  if (const Kept* k = Find(w, key, data, size, &block)) {
    def->home = ctx.cur;
    TakeKept(k->def, def);
    def->keptSerial = k->serial;
    Hold(chunk, *block);
    r.Seek(k->end);
    return {};
  }
  NameReads reads;
  NameReads* const outer = tWatched;
  tWatched = &reads;
  errors::Error err = ParseTemplateDefinitionData(ctx, r, def);
  tWatched = outer;
  const int64_t end = r.Pos();
  if (!err && end > w.offset && end - w.offset <= kMaxKeptDefinitionBytes) {
    Keep(w, key, data, end, reads, *def);
  }
  return err;
}

}  // namespace evtx
