// Rebuilds the element tree from the flat record list of a template
// definition and converts it, values substituted, into the event map.
#include "evtx/render/convert.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "evtx/binxml/values.h"
#include "evtx/core/settings.h"
#include "evtx/core/utf16.h"
#include "log/log.h"

namespace evtx {

namespace {

// Builds the node whose content starts at `index`; returns where it stopped.
size_t NodeTree(Arena& arena, const ArenaVec<const Element*>& es, size_t index, Node* n) {
  for (size_t i = index; i < es.size; ++i) {
    const Element* e = es[i];
    switch (e->kind) {
      case Kind::BinXMLEndElementTag:
      case Kind::BinXMLCloseEmptyElementTag: return i;
      case Kind::BinXMLCloseStartElementTag: break;
      case Kind::ElementStart: {
        auto* child = arena.New<Node>();
        i = NodeTree(arena, es, i + 1, child);
        child->Start = static_cast<const ElementStart*>(e);
        n->Child.PushBack(arena, child);
        n->Items.PushBack(arena, e);
        break;
      }
      default:
        n->Content.PushBack(arena, e);
        n->Items.PushBack(arena, e);
        break;
    }
  }
  return es.size;
}

using Maybe = std::optional<SableElement>;

// Logs what a conversion met, except in a conversion with placeholders,
// which only notes that the event must take the general way.
#define REPORT(budget, ...)                                  \
  do {                                                       \
    (budget).reported = true;                                \
    if ((budget).placeholders == nullptr) Errorf(__VA_ARGS__); \
  } while (0)

// Limits of one event map, far above what real events need. Any number of
// substitutions may refer to one value, and an embedded template's own
// values again, so crafted bytes could make a map grow without bound; and
// elements nest as deep as the bytes allow, also across embedded templates
// that share one definition. Past kMaxConverted records and elements
// converted, or kMaxNesting elements deep, the rest gives nothing; this is
// reported once per map.
//
// Texts and names count as one record per kTextBytesPerRecord bytes, since a
// long text substituted many times costs as much as many records. The
// events of one chunk also share kMaxConvertedPerChunk (the largest real
// event takes about 600, a real chunk a few ten thousand): with the queue of
// a chunk holding all its maps, this is what bounds the memory a reader
// needs for any file. Once a chunk's share is spent, its later events give
// no map.
constexpr int64_t kMaxConverted = kEventConversionBudget;
constexpr int64_t kMaxConvertedPerChunk = int64_t{1} << 19;
constexpr int kMaxNesting = 256;

struct Budget {
  int64_t left = kMaxConverted;
  int64_t* chunkLeft = nullptr;  // the share left to the chunk's events
  int depth = 0;
  bool cut = false;
  // A conversion with placeholders: the instance whose values they stand
  // for, the values taken, and whether anything would have been reported.
  const std::vector<PlaceholderInstance>* placeholders = nullptr;
  std::vector<int32_t>* taken = nullptr;
  bool reported = false;

  // The number of the instance's first value, or -1 when its values are
  // converted as they are.
  int32_t BaseOf(const TemplateInstance* ti) const {
    if (placeholders == nullptr) return -1;
    for (const PlaceholderInstance& p : *placeholders) {
      if (p.ti == ti) return p.base;
    }
    return -1;
  }

  bool Take(size_t textBytes = 0) {
    const int64_t cost = 1 + static_cast<int64_t>(textBytes / kTextBytesPerRecord);
    if (left >= cost && (chunkLeft == nullptr || *chunkLeft >= cost)) {
      left -= cost;
      if (chunkLeft != nullptr) *chunkLeft -= cost;
      return true;
    }
    left = 0;
    if (chunkLeft != nullptr && *chunkLeft < cost) *chunkLeft = 0;
    Cut("Event map too large, conversion cut short");
    return false;
  }
  void Cut(std::string_view why) {
    reported = true;
    if (!cut && placeholders == nullptr) Errorf("{}", why);
    cut = true;
  }
};

Maybe ElementToSable(const TemplateInstance& ti, const Element* elt, Budget& budget);

// Stores a child element's value under its name, or, when the map already
// holds that name, under the name followed by the child's position.
void PutUnderName(SableMap& m, std::string_view name, size_t i, SableElement value) {
  if (!m.Contains(name)) {
    m.entries().emplace_back(std::string(name), std::move(value));
    return;
  }
  std::string key(name);
  key += std::to_string(i);
  m.Set(std::move(key), std::move(value));
}

void AddChild(SableMap& m, const ElementStart& start, size_t i, SableMapPtr c) {
  // A child holding a Name (and perhaps a Value) is lifted to its name.
  if (c->size() <= 2) {
    const SableElement* name = c->Find("Name");
    if (name != nullptr && name->IsText()) {
      if (c->size() == 1) {
        m.Set(name->text(), SableElement(std::string()));
        return;
      }
      SableElement* value = c->Find("Value");
      if (value != nullptr) {
        std::string key = name->text();
        m.Set(std::move(key), std::move(*value));
        return;
      }
    }
  }
  SableElement value = c->size() == 1 && c->entries()[0].key == "Value" ? std::move(c->entries()[0].value)
                                                                        : SableElement(std::move(c));
  PutUnderName(m, start.ElemName.text, i, std::move(value));
}

SableMapPtr ConvertNode(const TemplateInstance& ti, const Node& n, Budget& budget);

// Bytes of the names an element's map gets as keys.
size_t NameBytes(const Node& n) {
  if (n.Start == nullptr) return 0;
  size_t bytes = n.Start->ElemName.text.size();
  for (const Attribute& a : n.Start->Attributes) bytes += a.AttrName.text.size();
  return bytes;
}

// Bytes of the text a record becomes, as far as its size is known up front.
size_t TextBytes(const Element* elt) {
  if (elt == nullptr) return 0;
  if (elt->kind == Kind::ValueText) return 2 * size_t{static_cast<const ValueText*>(elt)->count};
  if (elt->kind == Kind::Value) return static_cast<const ValueRecord*>(elt)->Size;
  return 0;
}

SableMapPtr Convert(const TemplateInstance& ti, const Node& n, Budget& budget) {
  if (!budget.Take(NameBytes(n))) return std::make_unique<SableMap>();
  if (budget.depth >= kMaxNesting) {
    budget.Cut("Event map nested too deeply, conversion cut short");
    return std::make_unique<SableMap>();
  }
  ++budget.depth;
  SableMapPtr m = ConvertNode(ti, n, budget);
  --budget.depth;
  return m;
}

// Joins a run of content records into m's "Value": texts appended in
// order, maps merged into m, and any other value standing for the first
// record's.
void JoinContent(const TemplateInstance& ti, const Element* const* records, size_t count, SableMap& m,
                 Budget& budget) {
  // The first content record's result, kept when later records may need it.
  std::optional<Maybe> first;
  // The Value entry holds the first record's result: storing it again would
  // change nothing (and copy a large map for nothing).
  bool valueIsFirst = false;
  const bool several = count > 1;
  for (size_t i = 0; i < count; ++i) {
    Maybe v = ElementToSable(ti, records[i], budget);
    if (v && v->IsMap()) {
      if (i == 0 && several) first = Maybe(v->Clone());
      if (v->map().Contains("Value")) valueIsFirst = false;
      m.Add(std::move(v->map()));
      continue;
    }
    if (v && v->IsText()) {
      if (i == 0 && several) first = Maybe(SableElement(v->text()));
      SableElement* cur = m.Find("Value");
      if (cur != nullptr && cur->IsText()) {
        cur->text() += v->text();
      } else {
        m.Set("Value", std::move(*v));
      }
      valueIsFirst = false;
      continue;
    }
    // Anything else: the element's value is the first content record's.
    if (i == 0) {
      if (several) first = v ? Maybe(v->Clone()) : Maybe(std::nullopt);
      m.Set("Value", v ? std::move(*v) : SableElement(Null{}));
      valueIsFirst = true;
      continue;
    }
    if (valueIsFirst) continue;
    if (!first) first = ElementToSable(ti, records[0], budget);
    m.Set("Value", *first ? (*first)->Clone() : SableElement(Null{}));
    valueIsFirst = true;
  }
}

// An attribute value made of several records, joined as element content is.
Maybe JoinedValue(const TemplateInstance& ti, const Attribute& a, Budget& budget) {
  std::vector<const Element*> records;
  records.reserve(1 + a.MoreData.size);
  records.push_back(a.AttributeData);
  records.insert(records.end(), a.MoreData.begin(), a.MoreData.end());
  SableMap joined(1);
  JoinContent(ti, records.data(), records.size(), joined, budget);
  SableElement* value = joined.Find("Value");
  if (value == nullptr) return std::nullopt;
  return std::move(*value);
}

SableMapPtr ConvertNode(const TemplateInstance& ti, const Node& n, Budget& budget) {
  if (n.Start == nullptr && n.Child.size == 1) {
    auto m = std::make_unique<SableMap>(1);
    const Node& child = *n.Child[0];
    m->entries().push_back({std::string(child.Start->ElemName.text), SableElement(Convert(ti, child, budget))});
    return m;
  }
  const size_t attrs = n.Start ? n.Start->Attributes.size : 0;
  auto m = std::make_unique<SableMap>(n.Child.size + attrs + (n.Content.size ? 1 : 0));
  for (size_t i = 0; i < n.Child.size; ++i) {
    const Node& child = *n.Child[i];
    // Most elements hold one value and nothing else: their map would only
    // carry that value to the parent, so it is not built.
    if (child.Child.size == 0 && child.Content.size == 1 && child.Start->Attributes.size == 0 && budget.left > 0 &&
        budget.depth < kMaxNesting) {
      --budget.left;
      ++budget.depth;
      Maybe v = ElementToSable(ti, child.Content[0], budget);
      --budget.depth;
      if (v && v->IsMap()) {
        AddChild(*m, *child.Start, i, std::move(v->mapPtr()));
        continue;
      }
      PutUnderName(*m, child.Start->ElemName.text, i, v ? std::move(*v) : SableElement(Null{}));
      continue;
    }
    AddChild(*m, *child.Start, i, Convert(ti, child, budget));
  }
  JoinContent(ti, n.Content.data, n.Content.size, *m, budget);
  if (n.Start != nullptr) {
    for (const Attribute& a : n.Start->Attributes) {
      Maybe v = a.MoreData.size == 0 ? ElementToSable(ti, a.AttributeData, budget) : JoinedValue(ti, a, budget);
      if (!v || v->IsNull()) continue;
      m->Set(a.AttrName.text, std::move(*v));
    }
  }
  return m;
}

// Value `index` as its placeholder. Taking it costs what the value's own
// record costs apart from its size.
Maybe Placeholder(int index, const Element* value, Budget& budget) {
  if (!budget.Take()) return std::nullopt;
  budget.taken->push_back(index);
  switch (CategoryOf(value)) {
    case ValueCategory::Null: return SableElement(Null{});
    case ValueCategory::Text: {
      std::string text;
      AppendPlaceholder(text, index, true);
      return SableElement(std::move(text));
    }
    case ValueCategory::Other: {
      TextList l;
      l.present = true;
      l.items.emplace_back();
      AppendPlaceholder(l.items.back(), index, false);
      return SableElement(std::move(l));
    }
    case ValueCategory::Embedded:
    case ValueCategory::Shape: break;
  }
  budget.reported = true;
  return std::nullopt;
}

Maybe ElementToSable(const TemplateInstance& ti, const Element* elt, Budget& budget) {
  if (!budget.Take(TextBytes(elt))) return std::nullopt;
  if (elt == nullptr) {
    REPORT(budget, "Don't know how to handle: {}", TypeLabel(elt));
    return std::nullopt;
  }
  switch (elt->kind) {
    case Kind::ValueText: return SableElement(ValueTextString(*static_cast<const ValueText*>(elt)));
    // Met only when the XML form is chosen: a CDATA section is text, a
    // processing instruction nothing of the event's.
    case Kind::CDataSection: return SableElement(CharacterDataString(*static_cast<const CharacterData*>(elt)));
    case Kind::PITarget:
    case Kind::PIData: return std::nullopt;
    case Kind::Fragment: {
      const Element* inner = static_cast<const Fragment*>(elt)->BinXMLElement;
      if (inner == nullptr || inner->kind != Kind::TemplateInstance) return std::nullopt;
      const auto& t = *static_cast<const TemplateInstance*>(inner);
      return SableElement(Convert(t, *Root(t), budget));
    }
    case Kind::NormalSubstitution:
    case Kind::OptionalSubstitution: {
      const int j = static_cast<const Substitution*>(elt)->SubID;
      // An instance whose value count was refused has no value list at all.
      const int32_t count = ti.Data.Values != nullptr ? ti.Data.NumValues : 0;
      if (j >= 0 && j < count) {
        const Element* value = ti.Data.Values[j];
        if (const int32_t base = budget.BaseOf(&ti); base >= 0 && CategoryOf(value) != ValueCategory::Embedded) {
          return Placeholder(base + j, value, budget);
        }
        // A value may itself be a substitution (embedded Binary XML holding
        // just one), even of itself: such chains count as nesting.
        if (budget.depth >= kMaxNesting) {
          budget.Cut("Event map nested too deeply, conversion cut short");
          return std::nullopt;
        }
        ++budget.depth;
        Maybe v = ElementToSable(ti, value, budget);
        --budget.depth;
        return v;
      }
      if (!ModeCarving) REPORT(budget, "{}", "Index out of range");
      return std::nullopt;
    }
    case Kind::TemplateInstance: {
      const auto& t = *static_cast<const TemplateInstance*>(elt);
      return SableElement(Convert(t, *Root(t), budget));
    }
    case Kind::Value: {
      const auto& v = *static_cast<const ValueRecord*>(elt);
      if (v.vkind == ValueKind::ValueNull) return SableElement(Null{});
      return ValueRepr(v);
    }
    case Kind::BinXMLEntityReference: {
      const auto& e = *static_cast<const EntityReference*>(elt);
      std::string_view rep = EntityReplacement(e.EntityName.text);
      if (!rep.empty()) return SableElement(std::string(rep));
      REPORT(budget, "Unknown entity reference: {}", e.EntityName.text);
      return std::nullopt;
    }
    default: REPORT(budget, "Don't know how to handle: {}", TypeLabel(elt)); return std::nullopt;
  }
}

}  // namespace

int64_t ChunkConversionBudget() { return kMaxConvertedPerChunk; }

void AppendPlaceholder(std::string& out, int index, bool text) {
  // U+FDD0 / U+FDD1, then U+FDE0..U+FDEF per hex digit, in UTF-8.
  const char head[3] = {'\xEF', '\xB7', static_cast<char>(text ? 0x90 : 0x91)};
  out.append(head, 3);
  for (int shift = 12; shift >= 0; shift -= 4) {
    const char digit[3] = {'\xEF', '\xB7', static_cast<char>(0xA0 + ((index >> shift) & 15))};
    out.append(digit, 3);
  }
}

int ReadPlaceholder(std::string_view s, bool* text) {
  if (s.size() < kPlaceholderBytes || s[0] != '\xEF' || s[1] != '\xB7') return -1;
  const auto head = static_cast<unsigned char>(s[2]);
  if (head != 0x90 && head != 0x91) return -1;
  int index = 0;
  for (size_t i = 3; i < kPlaceholderBytes; i += 3) {
    const auto d = static_cast<unsigned char>(s[i + 2]);
    if (s[i] != '\xEF' || s[i + 1] != '\xB7' || d < 0xA0 || d > 0xAF) return -1;
    index = index * 16 + (d - 0xA0);
  }
  *text = head == 0x90;
  return index;
}

SableMapPtr PlaceholderSableMap(const TemplateInstance& root, const std::vector<PlaceholderInstance>& instances,
                                PlaceholderRun* run) {
  int64_t chunkLeft = kMaxConvertedPerChunk;
  Budget budget;
  budget.chunkLeft = &chunkLeft;
  budget.placeholders = &instances;
  budget.taken = &run->taken;
  SableMapPtr m = Convert(root, *Root(root), budget);
  if (budget.reported) return nullptr;
  m->DelXmlns();
  run->left = kMaxConverted - budget.left;
  run->chunk = kMaxConvertedPerChunk - chunkLeft;
  return m;
}

const Node* Root(const TemplateInstance& ti) {
  static const Node kEmptyNode;
  const TemplateDefinitionData* def = ti.Definition;
  if (def == nullptr || def->home == nullptr) return &kEmptyNode;
  if (def->root == nullptr) {
    Arena& arena = *def->home;
    auto* root = arena.New<Node>();
    NodeTree(arena, def->Elements, 0, root);
    def->root = root;
  }
  return def->root;
}

SableMapPtr NodeToSable(const TemplateInstance& ti, const Node& n) {
  Budget budget;
  return Convert(ti, n, budget);
}

SableMapPtr FragmentSableMap(const Fragment& f) { return FragmentSableMap(f, nullptr); }

SableMapPtr FragmentSableMap(const Fragment& f, int64_t* chunkBudget) {
  if (f.BinXMLElement == nullptr || f.BinXMLElement->kind != Kind::TemplateInstance) return nullptr;
  // The event that spent the chunk's share reported it.
  if (chunkBudget != nullptr && *chunkBudget <= 0) return nullptr;
  const auto& ti = *static_cast<const TemplateInstance*>(f.BinXMLElement);
  Budget budget;
  budget.chunkLeft = chunkBudget;
  SableMapPtr m = Convert(ti, *Root(ti), budget);
  m->DelXmlns();
  return m;
}

}  // namespace evtx
