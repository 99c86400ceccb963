#include "evtx/render_plan.h"

#include <memory>
#include <string_view>

#include "evtx/chunk.h"
#include "evtx/json_writer.h"
#include "evtx/value_json.h"
#include "evtx/values.h"

namespace evtx {

namespace {

using json::JsonOut;

// True when s holds a byte sequence of the placeholder range U+FDD0..U+FDEF.
bool HasPlaceholderBytes(std::string_view s) {
  for (size_t i = s.find('\xEF'); i != std::string_view::npos; i = s.find('\xEF', i + 1)) {
    if (i + 2 < s.size() && s[i + 1] == '\xB7') {
      const auto c = static_cast<unsigned char>(s[i + 2]);
      if (c >= 0x90 && c <= 0xAF) return true;
    }
  }
  return false;
}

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
  while ((i = json.find('\xEF', i)) != std::string_view::npos) {
    if (i + 2 >= json.size() || json[i + 1] != '\xB7') {
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(json[i + 2]);
    if (c < 0x90 || c > 0xAF) {
      ++i;
      continue;
    }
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
struct Walk {
  std::vector<uintptr_t> shape;
  std::vector<const Element*> values;
  std::vector<PlaceholderInstance> instances;

  void Clear() {
    shape.clear();
    values.clear();
    instances.clear();
  }
};

// Embedded instances nest no deeper than this in a planned event.
constexpr int kMaxPlannedNesting = 8;
// Placeholders number values in four hex digits.
constexpr size_t kMaxPlannedValues = 0xFFFF;

// False when the event cannot be planned: a definition that does not last
// as long as the chunk, a value of category Shape, too deep or too many.
bool WalkInstance(const TemplateInstance& ti, const Chunk& chunk, Walk& w, int depth) {
  const TemplateDefinitionData* def = ti.Definition;
  if (def == nullptr || def->home != chunk.arena.get() || depth > kMaxPlannedNesting) return false;
  const int32_t n = ti.Data.Values != nullptr ? ti.Data.NumValues : 0;
  const size_t base = w.values.size();
  if (base + static_cast<size_t>(n) > kMaxPlannedValues) return false;
  w.instances.push_back({&ti, static_cast<int32_t>(base)});
  w.shape.push_back(reinterpret_cast<uintptr_t>(def));
  w.shape.push_back(static_cast<uintptr_t>(n));
  const size_t shapeAt = w.shape.size();
  bool embedded = false;
  for (int32_t i = 0; i < n; ++i) {
    const Element* v = ti.Data.Values[i];
    const ValueCategory c = CategoryOf(v);
    if (c == ValueCategory::Shape) return false;
    embedded = embedded || c == ValueCategory::Embedded;
    w.shape.push_back(static_cast<uintptr_t>(c));
    w.values.push_back(v);
  }
  if (!embedded) return true;
  for (int32_t i = 0; i < n; ++i) {
    const Element* v = w.values[base + static_cast<size_t>(i)];
    const auto c = static_cast<ValueCategory>(w.shape[shapeAt + static_cast<size_t>(i)]);
    if (c == ValueCategory::Embedded && !WalkInstance(EmbeddedInstance(v), chunk, w, depth + 1)) return false;
  }
  return true;
}

const ValueRecord& ValueAt(const std::vector<const Element*>& values, int index) {
  return *static_cast<const ValueRecord*>(values[static_cast<size_t>(index)]);
}

// The element of the placeholder map with each placeholder replaced by its
// value's map form.
SableElement Instantiate(const SableElement& e, const std::vector<const Element*>& values) {
  switch (e.kind()) {
    case SableKind::Text: {
      std::string_view text = e.text();
      if (!HasPlaceholderBytes(text)) return SableElement(std::string(text));
      bool inText = false;
      if (text.size() == kPlaceholderBytes) {
        const int index = ReadPlaceholder(text, &inText);
        if (index >= 0) return ValueRepr(ValueAt(values, index));
      }
      std::string out;
      size_t from = 0;
      for (size_t i = text.find('\xEF'); i != std::string_view::npos; i = text.find('\xEF', i)) {
        const int index = ReadPlaceholder(text.substr(i), &inText);
        if (index < 0) {
          ++i;
          continue;
        }
        out.append(text.substr(from, i - from));
        out += ValueRepr(ValueAt(values, index)).text();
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
        if (index >= 0 && !inText) return ValueRepr(ValueAt(values, index));
      }
      return e.Clone();
    }
    case SableKind::Map: {
      const auto& m = std::get<SableMapPtr>(e.storage());
      if (m == nullptr) return e.Clone();
      auto copy = std::make_unique<SableMap>(m->size());
      for (const SableMap::Entry& entry : m->entries()) {
        copy->entries().emplace_back(entry.key, Instantiate(entry.value, values));
      }
      return SableElement(std::move(copy));
    }
    default: return e.Clone();
  }
}

std::unique_ptr<RenderPlan> MakePlan(const TemplateInstance& ti, const Walk& w) {
  auto plan = std::make_unique<RenderPlan>();
  plan->shape = w.shape;
  SableMapPtr m = PlaceholderSableMap(ti, w.instances, &plan->cost);
  if (m == nullptr || !KeysFixed(*m)) return plan;
  std::string text;
  AppendJSON(text, *m);
  if (!Split(text, plan.get())) {
    plan->text.clear();
    plan->pieces.clear();
    return plan;
  }
  const SablePath* const* known = KnownPaths();
  for (size_t i = 0; i < kKnownPaths; ++i) {
    RenderedForm::Known& k = plan->known[i];
    const SableElement* e = m->Resolve(*known[i], &k.failedAt);
    k.found = e != nullptr;
    if (k.found) k.value = e->Clone();
  }
  plan->usable = true;
  return plan;
}

}  // namespace

const RenderPlan* PlanFor(const TemplateInstance& ti, Chunk& chunk, Walk& w) {
  w.Clear();
  if (!WalkInstance(ti, chunk, w, 0)) return nullptr;
  for (const RenderPlan* p = ti.Definition->plans; p != nullptr; p = p->next) {
    if (p->shape == w.shape) return p;
  }
  std::unique_ptr<RenderPlan> plan = MakePlan(ti, w);
  plan->next = ti.Definition->plans;
  ti.Definition->plans = plan.get();
  chunk.Plans.push_back(std::move(plan));
  return ti.Definition->plans;
}

SableMapPtr RenderWithPlan(const RenderPlan& plan, const std::vector<const Element*>& values, int64_t* chunkLeft) {
  int64_t extra = 0;
  for (int32_t index : plan.cost.taken) extra += ValueExtraCost(values[static_cast<size_t>(index)]);
  // Within these the general conversion is never cut short.
  if (plan.cost.left + extra >= EventConversionBudget() || plan.cost.chunk + extra > *chunkLeft) return nullptr;
  *chunkLeft -= plan.cost.chunk + extra;

  auto form = std::make_unique<RenderedForm>();
  {
    thread_local std::string scratch;
    JsonOut out(scratch, JsonOut::Kept{});
    const char* fixed = plan.text.data();
    for (const RenderPlan::Piece& piece : plan.pieces) {
      out.Put(std::string_view(fixed, piece.textBytes));
      fixed += piece.textBytes;
      if (piece.value < 0) continue;
      const ValueRecord& v = ValueAt(values, piece.value);
      if (piece.inText) {
        PutValueText(out, v);
      } else {
        PutValueJSON(out, v);
      }
    }
    form->json.assign(scratch.data(), out.Length());
  }
  form->partial = true;
  for (size_t i = 0; i < kKnownPaths; ++i) {
    const RenderedForm::Known& k = plan.known[i];
    form->known[i].found = k.found;
    if (k.found) {
      form->known[i].value = Instantiate(k.value, values);
    } else {
      form->known[i].failedAt = k.failedAt;
    }
  }
  auto m = std::make_unique<SableMap>();
  m->SetRendered(std::move(form));
  return m;
}

SableMapPtr RenderedSableMap(const Fragment& f, Chunk& chunk) {
  if (f.BinXMLElement == nullptr || f.BinXMLElement->kind != Kind::TemplateInstance) return nullptr;
  if (chunk.ConversionLeft <= 0) return nullptr;
  const auto& ti = *static_cast<const TemplateInstance*>(f.BinXMLElement);
  thread_local Walk w;
  if (const RenderPlan* plan = PlanFor(ti, chunk, w); plan != nullptr && plan->usable) {
    if (SableMapPtr m = RenderWithPlan(*plan, w.values, &chunk.ConversionLeft)) return m;
  }
  SableMapPtr m = FragmentSableMap(f, &chunk.ConversionLeft);
  if (m == nullptr) return nullptr;
  auto form = std::make_unique<RenderedForm>();
  AppendJSON(form->json, *m);
  m->SetRendered(std::move(form));
  return m;
}

}  // namespace evtx
