#include "evtx/render/render_plan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>

#include "evtx/binxml/values.h"
#include "evtx/core/settings.h"
#include "evtx/core/small_copy.h"
#include "evtx/core/utf16.h"
#include "evtx/map/json_writer.h"
#include "evtx/render/chunk_rendering.h"
#include "evtx/render/csv_writer.h"
#include "evtx/render/plan_cache.h"
#include "evtx/render/value_json.h"
#include "evtx/render/value_xml.h"
#include "evtx/render/xml_writer.h"

namespace evtx {

namespace {

using json::JsonOut;

// Where s holds, from `from` on, the first character of the placeholder
// range U+FDD0..U+FDEF; npos when nowhere.
size_t FindPlaceholderBytes(std::string_view s, size_t from = 0) {
  for (size_t i = s.find('\xEF', from); i != std::string_view::npos; i = s.find('\xEF', i + 1)) {
    if (i + 2 < s.size() && s[i + 1] == '\xB7') {
      const auto c = static_cast<unsigned char>(s[i + 2]);
      if (c >= 0x90 && c <= 0xAF) return i;
    }
  }
  return std::string_view::npos;
}

bool HasPlaceholderBytes(std::string_view s) { return FindPlaceholderBytes(s) != std::string_view::npos; }

// Keys made of a value's text would make the key order depend on it.
bool KeysFixed(const SableMap& m) {
  for (const SableMap::Entry& e : m.entries()) {
    if (HasPlaceholderBytes(e.key)) return false;
    if (e.value.IsMap() && std::get<SableMapPtr>(e.value.storage()) != nullptr && !KeysFixed(e.value.map())) {
      return false;
    }
  }
  return true;
}

// Cuts the JSON form of the placeholder map into fixed text and values.
// False when a fixed text holds characters of the placeholder range itself.
bool Split(std::string_view json, RenderPlan* plan) {
  size_t from = 0;  // start of the fixed text not yet stored
  size_t i = 0;
  while ((i = FindPlaceholderBytes(json, i)) != std::string_view::npos) {
    bool inText = false;
    const int index = ReadPlaceholder(json.substr(i), &inText);
    if (index < 0) return false;
    size_t fixedEnd = i;
    size_t next = i + kPlaceholderBytes;
    if (!inText) {
      // A leaf other than text stands as a list holding the placeholder.
      if (fixedEnd - from < 2 || json.substr(fixedEnd - 2, 2) != "[\"" || json.substr(next, 2) != "\"]") return false;
      fixedEnd -= 2;
      next += 2;
    }
    RenderPlan::Piece piece;
    piece.textBytes = static_cast<uint32_t>(fixedEnd - from);
    piece.value = index;
    piece.inText = inText;
    plan->text.append(json.substr(from, fixedEnd - from));
    plan->pieces.push_back(piece);
    from = i = next;
  }
  RenderPlan::Piece last;
  last.textBytes = static_cast<uint32_t>(json.size() - from);
  plan->text.append(json.substr(from));
  plan->pieces.push_back(last);
  return !HasPlaceholderBytes(plan->text);
}

// The values of an event's instances, numbered as in its plan, and the
// shape that selects the plan: per instance its definition, its value count
// and its values' categories, the instances embedded in values following
// their parent in value order.
// The shape and the values are the first shapeBytes and valueCount of
// their vectors, which only grow: an event costs no resizing then, and
// values are only ever read by their index.
struct Walk {
  WalkShape shape;
  size_t shapeBytes = 0;
  WalkValues values;
  size_t valueCount = 0;
  std::vector<PlaceholderInstance> instances;
  // Some value is large enough to cost budget beyond its placeholder
  // (ValueExtraCost); without one, no value's extra cost needs summing.
  bool valuesCostMore = false;

  void Clear() {
    shapeBytes = 0;
    valueCount = 0;
    instances.clear();
    valuesCostMore = false;
  }
  bool ShapeIs(const WalkShape& other) const {
    return other.size() == shapeBytes && (shapeBytes == 0 || std::memcmp(other.data(), shape.data(), shapeBytes) == 0);
  }
};

// Embedded instances nest no deeper than this in a planned event.
constexpr int kMaxPlannedNesting = 8;
// Placeholders number values in four hex digits.
constexpr size_t kMaxPlannedValues = 0xFFFF;

// False when the event cannot be planned: a definition that does not last
// as long as the chunk, a value of category Shape, too deep or too many.
bool WalkInstance(const TemplateInstance& ti, const ChunkRendering& chunk, Walk& w, int depth) {
  const TemplateDefinitionData* def = ti.Definition;
  if (def == nullptr || def->home != chunk.arena.get() || depth > kMaxPlannedNesting) return false;
  const int32_t n = ti.Data.Values != nullptr ? ti.Data.NumValues : 0;
  const size_t count = static_cast<size_t>(n);
  const size_t base = w.valueCount;
  if (base + count > kMaxPlannedValues) return false;
  w.instances.push_back({&ti, static_cast<int32_t>(base)});
  // Room made once, filled at once: this runs for every event.
  const size_t shapeAt = w.shapeBytes;
  w.shapeBytes = shapeAt + kShapeHeadBytes + count;
  if (w.shape.size() < w.shapeBytes) w.shape.resize(w.shapeBytes);
  w.valueCount = base + count;
  if (w.values.size() < w.valueCount) w.values.resize(w.valueCount);
  uint8_t* shape = w.shape.data() + shapeAt;
  const auto n32 = static_cast<uint32_t>(n);
  std::memcpy(shape, &def, sizeof(def));
  std::memcpy(shape + sizeof(uintptr_t), &n32, 4);
  uint8_t* categories = shape + kShapeHeadBytes;
  const Element** values = w.values.data() + base;
  CopySmall(values, ti.Data.Values, count * sizeof(const Element*));
  unsigned met = 0;
  bool large = false;
  size_t firstEmbedded = 0;
  if (ti.Data.Categories != nullptr) {
    // Worked out while the values were read.
    CopySmall(categories, ti.Data.Categories, count);
    met = ti.Data.CategoriesMet;
    large = ti.Data.HasLargeValue;
    firstEmbedded = static_cast<size_t>(ti.Data.FirstEmbedded);
  } else {
    for (size_t i = 0; i < count; ++i) NoteCategory(values[i], categories + i, &met, &large);
  }
  if ((met & (1u << static_cast<unsigned>(ValueCategory::Shape))) != 0) return false;
  w.valuesCostMore = w.valuesCostMore || large;
  if ((met & (1u << static_cast<unsigned>(ValueCategory::Embedded))) == 0) return true;
  for (size_t i = firstEmbedded; i < count; ++i) {
    // Nested walks grow the vectors: read through indices.
    const auto c = static_cast<ValueCategory>(w.shape[shapeAt + kShapeHeadBytes + i]);
    if (c != ValueCategory::Embedded) continue;
    if (!WalkInstance(EmbeddedInstance(w.values[base + i]), chunk, w, depth + 1)) return false;
  }
  return true;
}

const ValueRecord& ValueAt(const WalkValues& values, int index) {
  return *static_cast<const ValueRecord*>(values[static_cast<size_t>(index)]);
}

// The values of an event by their number in the walk.
using ValueGetter = std::function<const ValueRecord&(int)>;

// The element of the placeholder map with each placeholder replaced by its
// value's map form.
SableElement Instantiate(const SableElement& e, const ValueGetter& value) {
  switch (e.kind()) {
    case SableKind::Text: {
      std::string_view text = e.text();
      if (!HasPlaceholderBytes(text)) return SableElement(std::string(text));
      bool inText = false;
      if (text.size() == kPlaceholderBytes) {
        const int index = ReadPlaceholder(text, &inText);
        if (index >= 0) return ValueRepr(value(index));
      }
      std::string out;
      size_t from = 0;
      for (size_t i = FindPlaceholderBytes(text); i != std::string_view::npos; i = FindPlaceholderBytes(text, i)) {
        const int index = ReadPlaceholder(text.substr(i), &inText);
        if (index < 0) {
          ++i;
          continue;
        }
        out.append(text.substr(from, i - from));
        out += ValueRepr(value(index)).text();
        from = i = i + kPlaceholderBytes;
      }
      out.append(text.substr(from));
      return SableElement(std::move(out));
    }
    case SableKind::TextList: {
      const TextList& l = std::get<TextList>(e.storage());
      bool inText = true;
      if (l.present && l.items.size() == 1 && l.items[0].size() == kPlaceholderBytes) {
        const int index = ReadPlaceholder(l.items[0], &inText);
        if (index >= 0 && !inText) return ValueRepr(value(index));
      }
      return e.Clone();
    }
    case SableKind::Map: {
      const auto& m = std::get<SableMapPtr>(e.storage());
      if (m == nullptr) return e.Clone();
      auto copy = std::make_unique<SableMap>(m->size());
      for (const SableMap::Entry& entry : m->entries()) {
        copy->entries().emplace_back(entry.key, Instantiate(entry.value, value));
      }
      return SableElement(std::move(copy));
    }
    default: return e.Clone();
  }
}

// The placeholder numbers in an element of the placeholder map.
void CollectPlaceholders(const SableElement& e, std::vector<int32_t>* out) {
  auto scan = [out](std::string_view text) {
    for (size_t i = FindPlaceholderBytes(text); i != std::string_view::npos; i = FindPlaceholderBytes(text, i + 1)) {
      bool inText = false;
      const int index = ReadPlaceholder(text.substr(i), &inText);
      if (index >= 0) out->push_back(index);
    }
  };
  switch (e.kind()) {
    case SableKind::Text: scan(e.text()); return;
    case SableKind::TextList:
      for (const std::string& item : std::get<TextList>(e.storage()).items) scan(item);
      return;
    case SableKind::Map:
      if (std::get<SableMapPtr>(e.storage()) == nullptr) return;
      for (const SableMap::Entry& entry : e.map().entries()) CollectPlaceholders(entry.value, out);
      return;
    default: return;
  }
}

// The value an element of the placeholder map stands for when it is that
// value alone (a text placeholder, or a list holding another leaf's); -1
// otherwise.
int SinglePlaceholder(const SableElement& e) {
  bool inText = false;
  if (e.IsText() && e.text().size() == kPlaceholderBytes) {
    const int index = ReadPlaceholder(e.text(), &inText);
    return inText ? index : -1;
  }
  if (e.kind() != SableKind::TextList) return -1;
  const TextList& l = std::get<TextList>(e.storage());
  if (!l.present || l.items.size() != 1 || l.items[0].size() != kPlaceholderBytes) return -1;
  const int index = ReadPlaceholder(l.items[0], &inText);
  return inText ? -1 : index;
}

// Whether the fixed text `before` ends with the quote that opens a JSON
// string (not an escaped one) and `after` begins with the one that closes
// it: a value between them is all of its string.
bool WholeString(std::string_view before, std::string_view after) {
  if (before.empty() || before.back() != '"' || after.empty() || after.front() != '"') return false;
  size_t backslashes = 0;
  for (size_t i = before.size() - 1; i > 0 && before[i - 1] == '\\'; --i) ++backslashes;
  return backslashes % 2 == 0;
}

// Whether every value of a JSON plan stands alone in its text: a JSON value
// of its own, or all of its JSON string.
bool ValuesAlone(const RenderPlan& plan) {
  // Every piece but the last is followed by a value (see Split).
  const std::string_view text = plan.text;
  size_t at = 0;
  for (size_t i = 0; i + 1 < plan.pieces.size(); ++i) {
    const std::string_view before = text.substr(at, plan.pieces[i].textBytes);
    at += plan.pieces[i].textBytes;
    if (plan.pieces[i].inText && !WholeString(before, text.substr(at, plan.pieces[i + 1].textBytes))) return false;
  }
  return true;
}

std::shared_ptr<const RenderPlan> MakePlan(const TemplateInstance& ti, const Walk& w) {
  auto plan = std::make_shared<RenderPlan>();
  // The placeholder map gives the cost and the known values in either form.
  SableMapPtr m = PlaceholderSableMap(ti, w.instances, &plan->cost);
  if (m == nullptr || !KeysFixed(*m)) return plan;
  bool split = false;
  if (XMLChosen()) {
    split = PlanXML(ti, w.instances, plan.get());
  } else if (WorkerForm == EventForm::CSV) {
    split = PlanCSV(*m, plan.get());
    if (split) {
      RenderPlan json;
      std::string text;
      AppendJSON(text, *m);
      if (Split(text, &json) && ValuesAlone(json)) {
        plan->jsonText = std::move(json.text);
        plan->jsonPieces = std::move(json.pieces);
      }
    }
  } else {
    std::string text;
    AppendJSON(text, *m);
    split = Split(text, plan.get());
    if (split) {
      plan->valuesAlone = ValuesAlone(*plan);
      plan->text.append(RenderPlan::kFixedSlackBytes, '\0');
    }
  }
  if (!split) {
    plan->text.clear();
    plan->pieces.clear();
    plan->repeats.clear();
    plan->csvFields.clear();
    return plan;
  }
  const SablePath* const* known = KnownPaths();
  for (size_t i = 0; i < kKnownPaths; ++i) {
    RenderPlan::Known& k = plan->known[i];
    const SableElement* e = m->Resolve(*known[i], &k.failedAt);
    k.found = e != nullptr;
    if (!k.found) continue;
    k.value = e->Clone();
    CollectPlaceholders(k.value, &plan->knownValues);
  }
  std::sort(plan->knownValues.begin(), plan->knownValues.end());
  plan->knownValues.erase(std::unique(plan->knownValues.begin(), plan->knownValues.end()), plan->knownValues.end());
  for (RenderPlan::Known& k : plan->known) {
    const int index = k.found ? SinglePlaceholder(k.value) : -1;
    if (index < 0) continue;
    const auto& wanted = plan->knownValues;
    k.single = static_cast<int32_t>(std::lower_bound(wanted.begin(), wanted.end(), index) - wanted.begin());
  }
  plan->map = std::move(m);
  plan->usable = true;
  return plan;
}

// An event rendered through a plan: its text (kept in the same allocation) and copies of the value records its known values stand for
// (a string's units copied along), made into map values when first asked
// for. Events whose known values are of other kinds that point into the
// chunk take a MadeForm instead.
class PlannedForm final : public RenderedForm {
 public:
  static constexpr size_t kMaxRecords = 6;

  // The bytes a form takes with its text.
  static size_t Bytes(std::string_view text) { return sizeof(PlannedForm) + text.size(); }
  // Builds the form in the Bytes(text) bytes at `at`.
  static PlannedForm* MakeAt(void* at, std::string_view text, std::shared_ptr<const RenderPlan> plan,
                             const ValueRecord* const* records, size_t count, std::string_view units) {
    auto* form = new (at) PlannedForm(std::move(plan), records, count, units, text.size());
    std::memcpy(form->Text(), text.data(), text.size());
    return form;
  }
  static std::unique_ptr<PlannedForm> Make(std::string_view text, std::shared_ptr<const RenderPlan> plan,
                                           const ValueRecord* const* records, size_t count, std::string_view units) {
    return std::unique_ptr<PlannedForm>(
        MakeAt(::operator new(Bytes(text)), text, std::move(plan), records, count, units));
  }
  // The storage was taken whole from the global allocator.
  static void operator delete(void* p) { ::operator delete(p); }
  // records_ points into the object itself: copies are made by Clone.
  PlannedForm(const PlannedForm&) = delete;
  PlannedForm& operator=(const PlannedForm&) = delete;

  std::string_view text() const override { return std::string_view(Text(), textBytes_); }
  bool knows() const override { return true; }

  const SableElement* Known(size_t i, size_t* failedAt) const override {
    const RenderPlan::Known& k = plan_->known[i];
    if (!k.found) {
      *failedAt = k.failedAt;
      return nullptr;
    }
    if (!made_[i] && k.single >= 0) made_[i] = ValueRepr(records_[static_cast<size_t>(k.single)]);
    if (!made_[i]) {
      made_[i] = Instantiate(k.value, [this](int index) -> const ValueRecord& {
        const auto& wanted = plan_->knownValues;
        const size_t at = static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), index) - wanted.begin());
        return records_[at];
      });
    }
    return &*made_[i];
  }

  std::unique_ptr<RenderedForm> Clone() const override {
    const ValueRecord* records[kMaxRecords];
    for (size_t i = 0; i < count_; ++i) records[i] = &records_[i];
    return Make(text(), plan_, records, count_, units_);
  }

 private:
  PlannedForm(std::shared_ptr<const RenderPlan> plan, const ValueRecord* const* records, size_t count,
              std::string_view units, size_t textBytes)
      : plan_(std::move(plan)), count_(count), units_(units), textBytes_(textBytes) {
    // The strings' units follow one another in units_, in record order.
    size_t at = 0;
    for (size_t i = 0; i < count_; ++i) {
      ValueRecord* kept = new (recordBytes_ + i * sizeof(ValueRecord)) ValueRecord(*records[i]);
      if (kept->data == nullptr) continue;
      kept->data = reinterpret_cast<const uint8_t*>(units_.data()) + at;
      at += 2 * size_t{kept->len};
    }
    records_ = std::launder(reinterpret_cast<ValueRecord*>(recordBytes_));
  }

  char* Text() { return reinterpret_cast<char*>(this + 1); }
  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }

  std::shared_ptr<const RenderPlan> plan_;
  // The first count_ records, copied in without making the others (the
  // records are trivially copyable and destructible).
  static_assert(std::is_trivially_copyable_v<ValueRecord> && std::is_trivially_destructible_v<ValueRecord>);
  alignas(ValueRecord) unsigned char recordBytes_[kMaxRecords * sizeof(ValueRecord)];
  ValueRecord* records_ = nullptr;
  size_t count_;
  std::string units_;
  size_t textBytes_;
  mutable std::optional<SableElement> made_[kKnownPaths];
};

// The same with the known values made at once.
class MadeForm final : public RenderedForm {
 public:
  MadeForm(std::string text, const RenderPlan& plan, const WalkValues& values)
      : text_(std::move(text)) {
    auto value = [&values](int index) -> const ValueRecord& { return ValueAt(values, index); };
    for (size_t i = 0; i < kKnownPaths; ++i) {
      const RenderPlan::Known& k = plan.known[i];
      known_[i].found = k.found;
      known_[i].failedAt = k.failedAt;
      if (k.found) known_[i].value = Instantiate(k.value, value);
    }
  }
  MadeForm(const MadeForm& other) : text_(other.text_) {
    for (size_t i = 0; i < kKnownPaths; ++i) {
      known_[i].found = other.known_[i].found;
      known_[i].failedAt = other.known_[i].failedAt;
      known_[i].value = other.known_[i].value.Clone();
    }
  }

  std::string_view text() const override { return text_; }
  bool knows() const override { return true; }
  const SableElement* Known(size_t i, size_t* failedAt) const override {
    if (known_[i].found) return &known_[i].value;
    *failedAt = known_[i].failedAt;
    return nullptr;
  }
  std::unique_ptr<RenderedForm> Clone() const override { return std::make_unique<MadeForm>(*this); }

 private:
  std::string text_;
  RenderPlan::Known known_[kKnownPaths];
};

// The place of a path among KnownPaths().
size_t KnownIndex(const SablePath& path) {
  const SablePath* const* known = KnownPaths();
  size_t i = 0;
  while (i + 1 < kKnownPaths && known[i] != &path) ++i;
  return i;
}

}  // namespace

// The plan for the event's shape, made on first use and kept by the chunk;
// none when the event cannot be planned.
const std::shared_ptr<const RenderPlan>* PlanFor(const TemplateInstance& ti, ChunkRendering& chunk, Walk& w) {
  w.Clear();
  if (!WalkInstance(ti, chunk, w, 0)) return nullptr;
  for (const PlanEntry* e = ti.Definition->plans; e != nullptr; e = e->next) {
    if (w.ShapeIs(e->shape)) return &e->plan;
  }
  auto entry = std::make_unique<PlanEntry>();
  entry->shape.assign(w.shape.begin(), w.shape.begin() + static_cast<std::ptrdiff_t>(w.shapeBytes));
  thread_local std::string key;
  // Definitions met in earlier chunks are known by their numbers, which
  // spares writing out and looking up the long key of their records.
  thread_local std::string keptKey;
  const bool kept = KeptShapeKey(entry->shape, &keptKey);
  if (kept) entry->plan = FindSharedPlan(keptKey);
  if (entry->plan == nullptr) {
    if (PlanKey(entry->shape, &chunk.PlanKeyBytesLeft, &key)) {
      entry->plan = FindSharedPlan(key);
      if (entry->plan == nullptr) {
        entry->plan = MakePlan(ti, w);
        KeepSharedPlan(key, entry->plan);
      }
      if (kept) KeepSharedPlan(keptKey, entry->plan);
    } else {
      entry->plan = MakePlan(ti, w);
    }
  }
  // The chunk's events hold the plan through a count of the chunk's own:
  // chunks decoded on several processors, and the thread that prints their
  // events, would otherwise all write the shared plan's count, event after
  // event. The shared plan is let go when the last of them is done.
  const RenderPlan* raw = entry->plan.get();
  entry->plan = std::shared_ptr<const RenderPlan>(
      raw, [shared = std::move(entry->plan)](const RenderPlan*) mutable { shared.reset(); });
  entry->next = ti.Definition->plans;
  ti.Definition->plans = entry.get();
  chunk.Plans.push_back(std::move(entry));
  return &ti.Definition->plans->plan;
}

namespace {

// The first of the known paths that holds an integer in an event the plan
// serves, as SableMap::GetInt reads it from the planned map; 0 for none.
int64_t PlannedInt(const RenderPlan& plan, const WalkValues& values, std::initializer_list<size_t> paths) {
  for (size_t i : paths) {
    const RenderPlan::Known& k = plan.known[i];
    if (!k.found) continue;
    if (k.single >= 0) {
      // An integer value read as it stands, without its text: the number
      // ParseInt64 reads back from it, and none where its text is out of
      // range.
      const ValueRecord& v = ValueAt(values, plan.knownValues[static_cast<size_t>(k.single)]);
      switch (v.vkind) {
        case ValueKind::ValueInt8:
        case ValueKind::ValueInt16:
        case ValueKind::ValueInt32:
        case ValueKind::ValueInt64: return static_cast<int64_t>(v.u);
        case ValueKind::ValueUInt8:
        case ValueKind::ValueUInt16:
        case ValueKind::ValueUInt32:
        case ValueKind::ValueUInt64:
          if (v.u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.u);
          continue;
        default: break;
      }
    } else if (k.value.IsMap()) {
      // An element with attributes (EventID with Qualifiers): a map however
      // its values read, never an integer.
      continue;
    }
    const SableElement e =
        k.single >= 0 ? ValueRepr(ValueAt(values, plan.knownValues[static_cast<size_t>(k.single)]))
                      : Instantiate(k.value, [&values](int index) -> const ValueRecord& { return ValueAt(values, index); });
    int64_t v = 0;
    if (e.IsText() && !ParseInt64(e.text(), &v)) return v;
  }
  return 0;
}

bool PlanKeeps(const RenderPlan& plan, const WalkValues& values) {
  static const size_t eventID = KnownIndex(EventIDPath()), eventID2 = KnownIndex(EventIDPath2()),
                      recordID = KnownIndex(EventRecordIDPath());
  return Selection->Keeps(Selection->UsesEventID() ? PlannedInt(plan, values, {eventID, eventID2}) : 0,
                          Selection->UsesRecordID() ? PlannedInt(plan, values, {recordID}) : 0);
}

}  // namespace

// Fixed text of a plan, copied in whole blocks without a call: the
// plan's text has room for the last block's excess, and so has the room
// made. Most pieces take one block.
inline void PutFixed(JsonOut& out, const char* p, size_t n) {
  constexpr size_t kBlock = RenderPlan::kFixedSlackBytes;
  char* o = out.Room(n + kBlock);
  size_t i = 0;
  do {
    std::memcpy(o + i, p + i, kBlock);
    i += kBlock;
  } while (i < n);
  out.Commit(o + n);
}

// The event's JSON form through the plan. The room for a piece's fixed
// text is made with room for the value after it when that is a number or a
// string of up to kQuickUnits units, the most common values, which are then
// written without a room of their own.
void PutPlannedJSON(JsonOut& out, const RenderPlan& plan, const WalkValues& values) {
  constexpr size_t kBlock = RenderPlan::kFixedSlackBytes;
  constexpr uint32_t kQuickUnits = 48;
  // Six bytes a unit at most; a number takes at most 20, a GUID 36.
  constexpr size_t kQuickBytes = 6 * kQuickUnits;
  static_assert(kQuickBytes >= kGUIDTextBytes && kQuickBytes >= kHexTextMaxBytes);
  const char* fixed = plan.text.data();
  // Every piece but the last is followed by a value (see Split).
  const RenderPlan::Piece* piece = plan.pieces.data();
  const RenderPlan::Piece* const last = piece + plan.pieces.size() - 1;
  // The cursor and the end of the room stay here from piece to piece; the
  // writers that make room of their own get the text's cursor back.
  char* end;
  char* o = out.Room(0, &end);
  for (; piece != last; ++piece) {
    const size_t n = piece->textBytes;
    if (static_cast<size_t>(end - o) < n + kBlock + kQuickBytes) {
      out.Commit(o);
      o = out.Room(n + kBlock + kQuickBytes, &end);
    }
    size_t i = 0;
    do {
      std::memcpy(o + i, fixed + i, kBlock);
      i += kBlock;
    } while (i < n);
    o += n;
    fixed += n;
    const ValueRecord& v = ValueAt(values, piece->value);
    if (piece->inText) {
      switch (v.vkind) {
        case ValueKind::ValueString:
          if (v.len <= kQuickUnits) {
            o = WriteUTF16Body(o, v.data, v.len);
            continue;
          }
          out.Commit(o);
          PutUTF16Body(out, v.data, v.len);
          o = out.Room(0, &end);
          continue;
        case ValueKind::ValueUInt8:
        case ValueKind::ValueUInt16:
        case ValueKind::ValueUInt32:
        case ValueKind::ValueUInt64: o = WriteUnsigned(o, v.u); continue;
        // Every event has these in its System part.
        case ValueKind::ValueHexInt64: o = WriteHexText(o, v.u, 8); continue;
        case ValueKind::ValueGUID: o = WriteGUID(o, v.data); continue;
        case ValueKind::ValueSID:
          if (SIDTextMaxBytes(v) <= kQuickBytes) {
            o = WriteSID(o, v);
            continue;
          }
          [[fallthrough]];
        default:
          out.Commit(o);
          PutOtherValueText(out, v);
          o = out.Room(0, &end);
          continue;
      }
    }
    if (v.vkind == ValueKind::ValueFileTime && !MonitorProfile()) {
      // The event's time: quoted, its characters never need escaping.
      static_assert(kQuickBytes >= kRFC3339NanoMaxBytes + 2);
      *o++ = '"';
      o = WriteRFC3339Nano(o, ExactFileTimeToTime(static_cast<int64_t>(v.u)));
      *o++ = '"';
      continue;
    }
    out.Commit(o);
    PutValueJSON(out, v);
    o = out.Room(0, &end);
  }
  out.Commit(o);
  PutFixed(out, fixed, last->textBytes);
}

// The event's XML document through the plan, after its head.
void PutPlannedXML(JsonOut& out, const RenderPlan& plan, const WalkValues& values, int64_t recordID) {
  PutXMLHead(out, recordID);
  const char* fixed = plan.text.data();
  const RenderPlan::Piece* piece = plan.pieces.data();
  const RenderPlan::Piece* const last = piece + plan.pieces.size() - 1;
  for (; piece != last; ++piece) {
    PutFixed(out, fixed, piece->textBytes);
    fixed += piece->textBytes;
    const ValueRecord& v = ValueAt(values, piece->value);
    // As PutValueXML, the list items' separator looked up only for the
    // kinds that may need it.
    switch (v.vkind) {
      case ValueKind::ValueString:
        if (v.len) PutXMLUTF16(out, v.data, v.len, piece->place);
        break;
      case ValueKind::ValueUInt8:
      case ValueKind::ValueUInt16:
      case ValueKind::ValueUInt32:
      case ValueKind::ValueUInt64: out.Commit(WriteUnsigned(out.Room(20), v.u)); break;
      default:
        PutOtherValueXML(out, v, piece->place, std::string_view(plan.repeats.data() + piece->repeatAt, piece->repeatBytes));
        break;
    }
  }
  PutFixed(out, fixed, last->textBytes);
}

namespace {

enum class PlanTake { Serves, General, LeftOut };

// Takes what an event made through the plan costs from the chunk's budget:
// General, nothing taken, when the general conversion must make the event;
// LeftOut when the selection refuses it.
PlanTake TakePlannedBudget(const RenderPlan& plan, const WalkValues& values, bool valuesCostMore, int64_t* chunkLeft) {
  int64_t extra = 0;
  if (valuesCostMore) {
    for (int32_t index : plan.cost.taken) extra += ValueExtraCost(values[static_cast<size_t>(index)]);
  }
  // Within these the general conversion is never cut short.
  if (plan.cost.left + extra >= EventConversionBudget() || plan.cost.chunk + extra > *chunkLeft) return PlanTake::General;
  *chunkLeft -= plan.cost.chunk + extra;
  // Refused only now, so that the chunk's budget runs out where it would
  // without a selection.
  if (Selection != nullptr && !PlanKeeps(plan, values)) return PlanTake::LeftOut;
  return PlanTake::Serves;
}

// The event's text in the chosen form through the plan.
void PutPlannedText(JsonOut& out, const RenderPlan& plan, const WalkValues& values, int64_t recordID) {
  if (XMLChosen()) {
    PutPlannedXML(out, plan, values, recordID);
  } else if (WorkerForm == EventForm::CSV) {
    PutPlannedCSV(out, plan, values.data());
  } else {
    PutPlannedJSON(out, plan, values);
  }
}

}  // namespace

// None with *leftOut unset when the plan cannot serve the event (the
// general conversion then decides); none with *leftOut set when the
// selection refuses it.
SableMapPtr RenderWithPlan(const std::shared_ptr<const RenderPlan>& planPtr, const WalkValues& values,
                           bool valuesCostMore, int64_t* chunkLeft, int64_t recordID, bool* leftOut) {
  const RenderPlan& plan = *planPtr;
  switch (TakePlannedBudget(plan, values, valuesCostMore, chunkLeft)) {
    case PlanTake::General: return nullptr;
    case PlanTake::LeftOut: *leftOut = true; return nullptr;
    case PlanTake::Serves: break;
  }

  thread_local std::string scratch;
  JsonOut out(scratch, JsonOut::Kept{});
  PutPlannedText(out, plan, values, recordID);
  const std::string_view text(scratch.data(), out.Length());

  // The records of the known values are kept with the event when none but
  // strings (whose units are copied along) point into the chunk.
  const size_t known = plan.knownValues.size();
  bool keepable = known <= PlannedForm::kMaxRecords;
  const ValueRecord* records[PlannedForm::kMaxRecords];
  thread_local std::string units;
  units.clear();
  for (size_t i = 0; keepable && i < known; ++i) {
    const ValueRecord& v = ValueAt(values, plan.knownValues[i]);
    records[i] = &v;
    if (v.data == nullptr) continue;
    if (v.vkind != ValueKind::ValueString) {
      keepable = false;
    } else {
      units.append(reinterpret_cast<const char*>(v.data), 2 * size_t{v.len});
    }
  }
  if (keepable) {
    return SableMap::WithForm(PlannedForm::Bytes(text), [&](void* at) {
      return PlannedForm::MakeAt(at, text, planPtr, records, known, units);
    });
  }
  auto m = std::make_unique<SableMap>();
  m->SetRendered(std::make_unique<MadeForm>(std::string(text), plan, values));
  return m;
}

bool SelectionKeeps(const SableMap& m) {
  return Selection->Keeps(Selection->UsesEventID() ? m.EventID() : 0,
                          Selection->UsesRecordID() ? m.EventRecordID() : 0);
}

namespace {

// The event's map by the general conversion, none when the selection
// leaves it out.
SableMapPtr GeneralMap(const Fragment& f, const TemplateInstance& ti, ChunkRendering& chunk, int64_t recordID) {
  SableMapPtr m = FragmentSableMap(f, &chunk.ConversionLeft);
  if (m != nullptr && Selection != nullptr && !SelectionKeeps(*m)) return nullptr;
  return m;
}

// The chosen form's text of an event the general conversion made.
void AppendGeneralText(std::string& text, const SableMap& m, const TemplateInstance& ti, ChunkRendering& chunk,
                       int64_t recordID) {
  if (XMLChosen()) {
    AppendEventXML(text, ti, recordID, &chunk.ConversionLeft);
  } else if (WorkerForm == EventForm::CSV) {
    AppendEventCSV(text, m);
  } else {
    AppendJSON(text, m);
  }
}

}  // namespace

SableMapPtr RenderedSableMap(const Fragment& f, ChunkRendering& chunk, int64_t recordID) {
  if (f.BinXMLElement == nullptr || f.BinXMLElement->kind != Kind::TemplateInstance) return nullptr;
  if (chunk.ConversionLeft <= 0) return nullptr;
  const auto& ti = *static_cast<const TemplateInstance*>(f.BinXMLElement);
  thread_local Walk w;
  if (const auto* plan = PlanFor(ti, chunk, w); plan != nullptr && (*plan)->usable) {
    bool leftOut = false;
    if (SableMapPtr m = RenderWithPlan(*plan, w.values, w.valuesCostMore, &chunk.ConversionLeft, recordID, &leftOut)) {
      return m;
    }
    if (leftOut) return nullptr;
  }
  SableMapPtr m = GeneralMap(f, ti, chunk, recordID);
  if (m == nullptr) return nullptr;
  std::string text;
  AppendGeneralText(text, *m, ti, chunk, recordID);
  m->SetRendered(TextForm(std::move(text)));
  return m;
}

bool WriteRenderedText(const Fragment& f, ChunkRendering& chunk, int64_t recordID, std::string& room, size_t* used) {
  if (f.BinXMLElement == nullptr || f.BinXMLElement->kind != Kind::TemplateInstance) return false;
  if (chunk.ConversionLeft <= 0) return false;
  const auto& ti = *static_cast<const TemplateInstance*>(f.BinXMLElement);
  thread_local Walk w;
  if (const auto* plan = PlanFor(ti, chunk, w); plan != nullptr && (*plan)->usable) {
    switch (TakePlannedBudget(**plan, w.values, w.valuesCostMore, &chunk.ConversionLeft)) {
      case PlanTake::Serves: {
        JsonOut out(room, JsonOut::Kept{}, *used);
        PutPlannedText(out, **plan, w.values, recordID);
        *used = out.Length();
        return true;
      }
      case PlanTake::LeftOut: return false;
      case PlanTake::General: break;
    }
  }
  SableMapPtr m = GeneralMap(f, ti, chunk, recordID);
  if (m == nullptr) return false;
  thread_local std::string text;
  text.clear();
  AppendGeneralText(text, *m, ti, chunk, recordID);
  JsonOut out(room, JsonOut::Kept{}, *used);
  out.Put(text);
  *used = out.Length();
  return true;
}

namespace {

// The walk of the event an EventOnDemand holds, kept apart from the
// renderers' own so that nothing in between overwrites it.
thread_local Walk onDemandWalk;

}  // namespace

bool EventOnDemand::Begin(const Fragment& f, ChunkRendering& chunk, int64_t recordID) {
  fragment_ = &f;
  chunk_ = &chunk;
  recordID_ = recordID;
  plan_ = nullptr;
  map_.reset();
  knownRead_ = false;
  if (f.BinXMLElement == nullptr || f.BinXMLElement->kind != Kind::TemplateInstance) return false;
  if (chunk.ConversionLeft <= 0) return false;
  const auto& ti = *static_cast<const TemplateInstance*>(f.BinXMLElement);
  if (const auto* plan = PlanFor(ti, chunk, onDemandWalk); plan != nullptr && (*plan)->usable) {
    switch (TakePlannedBudget(**plan, onDemandWalk.values, onDemandWalk.valuesCostMore, &chunk.ConversionLeft)) {
      case PlanTake::Serves: plan_ = plan->get(); return true;
      case PlanTake::LeftOut: return false;
      case PlanTake::General: break;
    }
  }
  map_ = GeneralMap(f, ti, chunk, recordID);
  return map_ != nullptr;
}

std::string_view EventOnDemand::Channel() {
  if (plan_ == nullptr) {
    if (!knownRead_) {
      channelUnitsKept_ = false;
      channel_ = map_->Channel();
      eventID_ = map_->EventID();
      knownRead_ = true;
    }
    return channel_;
  }
  if (!knownRead_) {
    static const size_t channel = KnownIndex(ChannelPath()), eventID = KnownIndex(EventIDPath()),
                        eventID2 = KnownIndex(EventIDPath2());
    const RenderPlan::Known& k = plan_->known[channel];
    const WalkValues& values = onDemandWalk.values;
    const ValueRecord* single =
        k.found && k.single >= 0 ? &ValueAt(values, plan_->knownValues[static_cast<size_t>(k.single)]) : nullptr;
    if (single != nullptr && single->vkind == ValueKind::ValueString) {
      // The text ValueRepr would make, into the room kept from the last
      // event; made again only when its units differ from that event's (a
      // log's events mostly name one channel).
      const std::string_view units(reinterpret_cast<const char*>(single->data), 2 * size_t{single->len});
      if (!channelUnitsKept_ || units != channelUnits_) {
        channel_.clear();
        if (single->len) AppendUTF16(channel_, single->data, single->len);
        channelUnits_.assign(units);
        channelUnitsKept_ = true;
      }
    } else {
      channelUnitsKept_ = false;
      channel_.clear();
      if (single == nullptr && k.found && k.value.IsText() && !HasPlaceholderBytes(k.value.text())) {
        // The plan's own text, the same for all its events.
        channel_.assign(k.value.text());
      } else if (k.found) {
        const SableElement e =
            single != nullptr
                ? ValueRepr(*single)
                : Instantiate(k.value, [&values](int index) -> const ValueRecord& { return ValueAt(values, index); });
        if (e.IsText()) channel_ = e.text();
      }
    }
    eventID_ = PlannedInt(*plan_, onDemandWalk.values, {eventID, eventID2});
    knownRead_ = true;
  }
  return channel_;
}

int64_t EventOnDemand::EventID() {
  Channel();
  return eventID_;
}

const SableMap& EventOnDemand::Map() {
  if (map_ == nullptr) {
    // The plan took the event's budget already; making its map for a look
    // takes none of the chunk's.
    map_ = FragmentSableMap(*fragment_);
    if (map_ == nullptr) map_ = std::make_unique<SableMap>();
  }
  return *map_;
}

const SableMap* EventOnDemand::PlannedMap(const LeafValues** leaves) const {
  if (plan_ == nullptr || plan_->map == nullptr) return nullptr;
  *leaves = &leaves_;
  return plan_->map.get();
}

namespace {

// ValueRepr into `made`, a text value's into the text it holds already
// (whose room is kept from event to event).
const SableElement& MakeValue(const ValueRecord& v, SableElement& made) {
  if (v.vkind != ValueKind::ValueString) {
    made = ValueRepr(v);
    return made;
  }
  if (!made.IsText()) made = SableElement(std::string());
  std::string& text = made.text();
  text.clear();
  if (v.len) AppendUTF16(text, v.data, v.len);
  return made;
}

}  // namespace

const SableElement& EventOnDemand::PlannedLeaves::Value(const SableElement& leaf, SableElement& made) const {
  const WalkValues& values = onDemandWalk.values;
  bool inText = false;
  switch (leaf.kind()) {
    case SableKind::Text: {
      const std::string& text = leaf.text();
      if (text.size() == kPlaceholderBytes) {
        if (const int index = ReadPlaceholder(text, &inText); index >= 0) return MakeValue(ValueAt(values, index), made);
      }
      if (!HasPlaceholderBytes(text)) return leaf;
      break;
    }
    case SableKind::TextList: {
      // Another leaf's placeholder stands alone in a list.
      const TextList& l = std::get<TextList>(leaf.storage());
      if (!l.present || l.items.size() != 1 || l.items[0].size() != kPlaceholderBytes) return leaf;
      if (const int index = ReadPlaceholder(l.items[0], &inText); index >= 0 && !inText) {
        return MakeValue(ValueAt(values, index), made);
      }
      return leaf;
    }
    default: return leaf;
  }
  made = Instantiate(leaf, [&values](int index) -> const ValueRecord& { return ValueAt(values, index); });
  return made;
}

bool EventOnDemand::WriteValueTexts(ValueKindSet passedOver, std::string& room, size_t* used, std::string_view* fixed,
                                    std::atomic<uint64_t>** fixedNote) {
  if (plan_ == nullptr) return false;
  // The JSON form's pieces: the plan's own in JSON, those it keeps for
  // this in CSV.
  std::string_view text;
  const std::vector<RenderPlan::Piece>* pieces = nullptr;
  if (WorkerForm == EventForm::JSON && plan_->valuesAlone) {
    // Without the slack its copies read past its end.
    text = std::string_view(plan_->text).substr(0, plan_->text.size() - RenderPlan::kFixedSlackBytes);
    pieces = &plan_->pieces;
  } else if (WorkerForm == EventForm::CSV && !plan_->jsonPieces.empty()) {
    text = plan_->jsonText;
    pieces = &plan_->jsonPieces;
  } else {
    return false;
  }
  JsonOut json(room, JsonOut::Kept{}, 0);
  // Read through locals: the writers' calls would have the thread's walk
  // looked up again for each value.
  const Element* const* values = onDemandWalk.values.data();
  // Every piece but the last is followed by a value (see Split).
  const RenderPlan::Piece* piece = pieces->data();
  const RenderPlan::Piece* const last = piece + pieces->size() - 1;
  for (; piece != last; ++piece) {
    const auto& v = *static_cast<const ValueRecord*>(values[piece->value]);
    if (Holds(passedOver, v.vkind)) continue;
    if (piece->inText) {
      PutValueText(json, v);
    } else {
      PutValueJSON(json, v);
    }
    json.Put('\n');
  }
  *used = json.Length();
  *fixed = text;
  *fixedNote = &plan_->fixedNote;
  return true;
}

void EventOnDemand::AppendText(std::string& out) {
  const auto& ti = *static_cast<const TemplateInstance*>(fragment_->BinXMLElement);
  if (plan_ != nullptr) {
    JsonOut json(out);
    PutPlannedText(json, *plan_, onDemandWalk.values, recordID_);
    return;
  }
  AppendGeneralText(out, *map_, ti, *chunk_, recordID_);
}

}  // namespace evtx
