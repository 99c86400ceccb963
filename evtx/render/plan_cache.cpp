#include "evtx/render/plan_cache.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "evtx/core/settings.h"
#include "evtx/core/spinning_mutex.h"
#include "evtx/render/convert.h"
#include "evtx/render/csv_writer.h"

namespace evtx {

namespace {

// A definition may name one long name again and again, and an event may
// embed one definition many times: past these sizes a key is not made
// and the plan stays with its chunk.
constexpr size_t kMaxDefinitionKeyBytes = size_t{64} << 10;
constexpr size_t kMaxPlanKeyBytes = size_t{256} << 10;
// What the definitions of one chunk may keep of their keys (real chunks
// keep a few kilobytes).
constexpr int64_t kMaxChunkKeyBytes = int64_t{256} << 10;
// The cache as a whole, far more than the definitions of any real log need.
constexpr size_t kMaxCacheBytes = size_t{8} << 20;
// What a plan costs beside its key and text.
constexpr size_t kPlanOverheadBytes = 1024;

void PutU32(std::string& out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// False, writing nothing, when the text would take the key past `limit`.
bool PutText(std::string& out, std::string_view s, size_t limit) {
  if (out.size() + 4 + s.size() > limit) return false;
  PutU32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
  return true;
}

// Everything of a record that the conversion reads, nothing of where it
// stands. False for records that carry values of their own, and past the
// limit.
bool PutRecord(std::string& out, const Element* e) {
  constexpr size_t limit = kMaxDefinitionKeyBytes;
  if (out.size() + 16 > limit) return false;
  if (e == nullptr) {
    out.push_back('\xFF');
    return true;
  }
  out.push_back(static_cast<char>(e->kind));
  switch (e->kind) {
    case Kind::EmptyElement:
    case Kind::BinXMLEOF:
    case Kind::BinXMLCloseStartElementTag:
    case Kind::BinXMLCloseEmptyElementTag:
    case Kind::BinXMLEndElementTag: return true;
    case Kind::ElementStart: {
      const auto& s = *static_cast<const ElementStart*>(e);
      out.push_back(static_cast<char>(s.Token));
      if (!PutText(out, s.ElemName.text, limit)) return false;
      PutU32(out, s.Attributes.size);
      for (const Attribute& a : s.Attributes) {
        out.push_back(static_cast<char>(a.Token));
        if (!PutText(out, a.AttrName.text, limit) || !PutRecord(out, a.AttributeData)) return false;
        PutU32(out, a.MoreData.size);
        for (const Element* more : a.MoreData) {
          if (!PutRecord(out, more)) return false;
        }
      }
      return true;
    }
    case Kind::ValueText: {
      const auto& v = *static_cast<const ValueText*>(e);
      out.push_back(static_cast<char>(v.ValType));
      return PutText(out, std::string_view(reinterpret_cast<const char*>(v.units), 2 * size_t{v.count}), limit);
    }
    case Kind::NormalSubstitution:
    case Kind::OptionalSubstitution: {
      const auto& s = *static_cast<const Substitution*>(e);
      out.push_back(static_cast<char>(s.Token));
      out.push_back(static_cast<char>(s.ValType));
      PutU32(out, static_cast<uint16_t>(s.SubID));
      return true;
    }
    case Kind::CharEntityRef:
      PutU32(out, static_cast<uint16_t>(static_cast<const CharEntityRef*>(e)->Value));
      return true;
    case Kind::BinXMLEntityReference:
      return PutText(out, static_cast<const EntityReference*>(e)->EntityName.text, limit);
    case Kind::CDataSection:
    case Kind::PIData: {
      const auto& d = *static_cast<const CharacterData*>(e);
      return PutText(out, std::string_view(reinterpret_cast<const char*>(d.units), 2 * size_t{d.count}), limit);
    }
    case Kind::PITarget: return PutText(out, static_cast<const PITarget*>(e)->TargetName.text, limit);
    case Kind::TemplateInstance:
    case Kind::Fragment:
    case Kind::Value: return false;
  }
  return false;
}

// The definition's part of a key, worked out once and kept in its arena,
// which belongs to a chunk that has `*chunkLeft` bytes left for keys.
bool DefinitionKey(const TemplateDefinitionData& def, int64_t* chunkLeft, std::string_view* key) {
  if (def.planKeyState == 0) {
    thread_local std::string text;
    text.clear();
    bool ok = def.home != nullptr;
    for (size_t i = 0; ok && i < def.Elements.size; ++i) ok = PutRecord(text, def.Elements[i]);
    def.planKeyState = -1;
    if (ok && static_cast<int64_t>(text.size()) <= *chunkLeft) {
      *chunkLeft -= static_cast<int64_t>(text.size());
      char* kept = def.home->NewArrayToFill<char>(text.size());
      if (!text.empty()) std::memcpy(kept, text.data(), text.size());
      def.planKey = kept;
      def.planKeyBytes = static_cast<uint32_t>(text.size());
      def.planKeyState = 1;
    }
    // The scratch text keeps no more than a usual definition needs.
    if (text.capacity() > (size_t{16} << 10)) std::string().swap(text);
  }
  if (def.planKeyState < 0) return false;
  *key = std::string_view(def.planKey, def.planKeyBytes);
  return true;
}

// Finds a text key without making a string of it.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

using Plans = std::unordered_map<std::string, std::shared_ptr<const RenderPlan>, KeyHash, std::equal_to<>>;

struct Cache {
  SpinningMutex mu;
  Plans plans;
  size_t bytes = 0;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // used by workers up to the very end
  return *cache;
}

// What one thread found in the shared cache, in front of it: every chunk
// looks its shapes up, and on many processors at once the shared cache's
// lock, taken for each, would keep the threads waiting for one another.
struct NearPlans {
  Plans plans;
  size_t bytes = 0;
};
// A thread keeps no more than this of them (real logs need a few dozen
// kilobytes).
constexpr size_t kMaxNearBytes = size_t{1} << 20;

NearPlans& ThreadPlans() {
  thread_local NearPlans near;
  return near;
}

size_t PlanBytes(std::string_view key, const RenderPlan& plan) {
  return key.size() + plan.text.size() + plan.pieces.size() * sizeof(RenderPlan::Piece) + kPlanOverheadBytes;
}

void KeepNear(std::string_view key, const std::shared_ptr<const RenderPlan>& plan) {
  NearPlans& near = ThreadPlans();
  const size_t bytes = PlanBytes(key, *plan);
  if (near.bytes + bytes > kMaxNearBytes) {
    near.plans.clear();
    near.bytes = 0;
  }
  if (near.plans.emplace(std::string(key), plan).second) near.bytes += bytes;
}

}  // namespace

int64_t ChunkPlanKeyBudget() { return kMaxChunkKeyBytes; }

namespace {

// What else than the shape a plan depends on: the settings the conversion
// reads and the program's form of events.
void PutSettings(std::string* key) {
  key->push_back(ModeCarving ? 'c' : '-');
  key->push_back(MonitorProfile() ? 'm' : 'd');
  key->push_back(static_cast<char>('j' + static_cast<int>(WorkerForm)));
  if (WorkerForm == EventForm::CSV) {
    // Rows are the layout's: another layout makes other plans.
    const CSVLayout* layout = WorkerCSV;
    key->append(reinterpret_cast<const char*>(&layout), sizeof(layout));
  }
}

}  // namespace

namespace {

// Appends the shape to the key: for each instance, its definition as
// `putDefinition(def, n)` writes it (n: how many values the instance has;
// false: no key can be made), then n and the categories of its values.
template <typename PutDefinition>
bool PutShape(const WalkShape& shape, std::string* key, PutDefinition putDefinition) {
  for (size_t i = 0; i + kShapeHeadBytes <= shape.size();) {
    const TemplateDefinitionData* def;
    uint32_t n;
    std::memcpy(&def, shape.data() + i, sizeof(def));
    std::memcpy(&n, shape.data() + i + sizeof(uintptr_t), 4);
    if (def == nullptr || !putDefinition(*def, n)) return false;
    PutU32(*key, n);
    const size_t from = i + kShapeHeadBytes;
    const size_t to = std::min(shape.size(), from + n);
    key->append(reinterpret_cast<const char*>(shape.data() + from), to - from);
    i = from + n;
  }
  return true;
}

}  // namespace

bool KeptShapeKey(const WalkShape& shape, std::string* key) {
  key->clear();
  key->push_back('K');
  PutSettings(key);
  return PutShape(shape, key, [&](const TemplateDefinitionData& def, uint32_t) {
    if (def.keptSerial == 0) return false;
    key->append(reinterpret_cast<const char*>(&def.keptSerial), sizeof(def.keptSerial));
    return true;
  });
}

bool PlanKey(const WalkShape& shape, int64_t* chunkLeft, std::string* key) {
  key->clear();
  PutSettings(key);
  return PutShape(shape, key, [&](const TemplateDefinitionData& def, uint32_t n) {
    std::string_view defKey;
    if (!DefinitionKey(def, chunkLeft, &defKey)) return false;
    return key->size() + n + 8 <= kMaxPlanKeyBytes && PutText(*key, defKey, kMaxPlanKeyBytes);
  });
}

std::shared_ptr<const RenderPlan> FindSharedPlan(std::string_view key) {
  NearPlans& near = ThreadPlans();
  if (const auto it = near.plans.find(key); it != near.plans.end()) return it->second;
  std::shared_ptr<const RenderPlan> plan;
  {
    Cache& c = TheCache();
    std::lock_guard<SpinningMutex> lock(c.mu);
    const auto it = c.plans.find(key);
    if (it == c.plans.end()) return nullptr;
    plan = it->second;
  }
  KeepNear(key, plan);
  return plan;
}

void KeepSharedPlan(std::string_view key, std::shared_ptr<const RenderPlan> plan) {
  const size_t bytes = PlanBytes(key, *plan);
  KeepNear(key, plan);
  Cache& c = TheCache();
  std::lock_guard<SpinningMutex> lock(c.mu);
  if (c.bytes + bytes > kMaxCacheBytes) {
    c.plans.clear();
    c.bytes = 0;
  }
  if (c.plans.emplace(std::string(key), std::move(plan)).second) c.bytes += bytes;
}

}  // namespace evtx
