#include "evtx/render/xml_writer.h"

#include <span>
#include <string_view>

#include "evtx/binxml/value_category.h"
#include "evtx/binxml/values.h"
#include "evtx/core/settings.h"
#include "evtx/core/utf16.h"
#include "evtx/render/value_xml.h"
#include "log/log.h"

namespace evtx {

using json::JsonOut;

namespace {

// The records that make an attribute's value, in order: the first, then
// those after it when the value is made of several.
class AttributeValueRecords {
 public:
  explicit AttributeValueRecords(const Attribute& a) : a_(a) {}
  size_t size() const { return 1 + a_.MoreData.size; }
  const Element* operator[](size_t k) const { return k == 0 ? a_.AttributeData : a_.MoreData[k - 1]; }

  class Iterator {
   public:
    Iterator(const AttributeValueRecords& records, size_t k) : records_(records), k_(k) {}
    const Element* operator*() const { return records_[k_]; }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return k_ != other.k_; }

   private:
    const AttributeValueRecords& records_;
    size_t k_;
  };
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, size()); }

 private:
  const Attribute& a_;
};

// Elements nest no deeper than this in a document, as in an event map.
constexpr int kMaxNesting = 256;

// Whether an XML document may hold the character, as itself or as a
// character reference (U+0000 to U+FFFF).
bool IsXMLChar(uint32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c < 0xFFFE);
}

// Text as stored, without the characters no document may hold: U+0000 is
// left out, the others become U+FFFD (as in escaped text).
std::string XMLChars(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && !IsXMLChar(c)) {
      if (c != 0) out += "\xEF\xBF\xBD";
    } else if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
               static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsSubstitution(const Element* e) {
  return e != nullptr && (e->kind == Kind::NormalSubstitution || e->kind == Kind::OptionalSubstitution);
}

// The value a substitution of `ti` stands for; none out of range.
const Element* ValueOf(const TemplateInstance& ti, const Element* substitution) {
  const int j = static_cast<const Substitution*>(substitution)->SubID;
  // An instance whose value count was refused has no value list at all.
  const int32_t count = ti.Data.Values != nullptr ? ti.Data.NumValues : 0;
  return j >= 0 && j < count ? ti.Data.Values[j] : nullptr;
}

// Records written as text wherever they stand, also as a value.
bool IsTextRecord(const Element* e) {
  switch (e->kind) {
    case Kind::ValueText: return static_cast<const ValueText*>(e)->count != 0;
    case Kind::CharEntityRef:
    case Kind::BinXMLEntityReference:
    case Kind::CDataSection:
    case Kind::PITarget:
    case Kind::PIData: return true;
    default: return false;
  }
}

// Bytes of text a record brings, for the budget; a substitution's value
// is looked at, never another substitution that value may be.
size_t TextBytes(const TemplateInstance& ti, const Element* e, bool resolve = true) {
  if (e == nullptr) return 0;
  switch (e->kind) {
    case Kind::ValueText: return 2 * size_t{static_cast<const ValueText*>(e)->count};
    case Kind::CDataSection:
    case Kind::PIData: return 2 * size_t{static_cast<const CharacterData*>(e)->count};
    case Kind::NormalSubstitution:
    case Kind::OptionalSubstitution: return resolve ? TextBytes(ti, ValueOf(ti, e), false) : 0;
    case Kind::Value: return static_cast<const ValueRecord*>(e)->Size;
    default: return 0;
  }
}

// Whether the attributes' texts are the same in every event: none holds a
// substitution.
bool FixedAttributes(const ElementStart& start) {
  for (const Attribute& a : start.Attributes) {
    for (const Element* r : AttributeValueRecords(a)) {
      if (IsSubstitution(r)) return false;
    }
  }
  return true;
}

// Writes one document, with its values as they are, or (for a plan) with
// the values of the plan's instances as pieces.
class XMLWriter {
 public:
  XMLWriter(JsonOut& out, int64_t* chunkLeft)
      : out_(&out), chunkLeft_(chunkLeft), oneLine_(WorkerForm == EventForm::XMLLine) {
    content_ = oneLine_ ? XMLPlace::ContentOneLine : XMLPlace::Content;
  }
  XMLWriter(JsonOut& out, int64_t* chunkLeft, RenderPlan* plan, const std::vector<PlaceholderInstance>* instances)
      : XMLWriter(out, chunkLeft) {
    plan_ = plan;
    instances_ = instances;
  }

  void Document(const TemplateInstance& ti) { Instance(ti, 0); }
  bool cut() const { return cut_; }

  // A plan's last piece: the fixed text after the last value.
  void FinishPlan() {
    RenderPlan::Piece last;
    last.textBytes = static_cast<uint32_t>(out_->Length() - mark_);
    plan_->pieces.push_back(last);
  }

 private:
  // What a content record becomes: nothing, text, elements of their own, or
  // the reason to leave its element out (a null optional value).
  enum class Item : uint8_t { Nothing, Text, Block, Drop };

  Item Classify(const TemplateInstance& ti, const Element* e) const {
    if (e == nullptr) return Item::Nothing;
    if (IsTextRecord(e)) return Item::Text;
    switch (e->kind) {
      case Kind::NormalSubstitution:
      case Kind::OptionalSubstitution: {
        const Element* v = ValueOf(ti, e);
        if (v == nullptr) return Item::Nothing;
        switch (CategoryOf(v)) {
          case ValueCategory::Null: return e->kind == Kind::OptionalSubstitution ? Item::Drop : Item::Nothing;
          case ValueCategory::Embedded: return Item::Block;
          case ValueCategory::Text:
          case ValueCategory::Other: return Item::Text;
          case ValueCategory::Shape: return IsTextRecord(v) ? Item::Text : Item::Nothing;
        }
        return Item::Nothing;
      }
      case Kind::TemplateInstance: return Item::Block;
      case Kind::Fragment: {
        const Element* inner = static_cast<const Fragment*>(e)->BinXMLElement;
        return inner != nullptr && inner->kind == Kind::TemplateInstance ? Item::Block : Item::Nothing;
      }
      case Kind::Value:
        return static_cast<const ValueRecord*>(e)->vkind == ValueKind::ValueNull ? Item::Nothing : Item::Text;
      default: return Item::Nothing;
    }
  }

  bool Take(size_t textBytes) {
    if (cut_) return false;
    const int64_t cost = 1 + static_cast<int64_t>(textBytes / kTextBytesPerRecord);
    if (left_ >= cost && (chunkLeft_ == nullptr || *chunkLeft_ >= cost)) {
      left_ -= cost;
      if (chunkLeft_ != nullptr) *chunkLeft_ -= cost;
      return true;
    }
    cut_ = true;
    return false;
  }

  // The top level of an instance's element tree, its items at `depth`.
  void Instance(const TemplateInstance& ti, int depth) { Content(ti, *Root(ti), depth, true, {}); }

  // The items of node `n`: elements and expanded values each on a line of
  // their own at `depth`, and, with `lines`, each run of text on one too;
  // without, the text alone.
  void Content(const TemplateInstance& ti, const Node& n, int depth, bool lines, std::string_view repeat) {
    const ArenaVec<const Element*>& items = n.Items;
    size_t child = 0;
    bool inRun = false;
    for (size_t j = 0; j < items.size && !cut_; ++j) {
      const Element* e = items[j];
      if (e != nullptr && e->kind == Kind::ElementStart) {
        WriteElement(ti, *n.Child[child++], depth);
        inRun = false;
        continue;
      }
      const Item item = Classify(ti, e);
      if (item == Item::Nothing || item == Item::Drop) continue;
      if (item == Item::Block) {
        Expand(ti, e, depth);
        inRun = false;
        continue;
      }
      if (!Take(TextBytes(ti, e))) return;
      if (lines && !inRun) {
        Line(depth);
        inRun = true;
      }
      const Element* next = j + 1 < items.size ? items[j + 1] : nullptr;
      Inline(ti, e, next, content_, repeat);
      // A processing instruction's target and data are written as one.
      if (e->kind == Kind::PITarget && next != nullptr && next->kind == Kind::PIData) ++j;
    }
  }

  void WriteElement(const TemplateInstance& ti, const Node& node, int depth) {
    const ElementStart& start = *node.Start;
    bool block = node.Child.size > 0, text = false;
    size_t items = node.Child.size;
    const Element* sole = nullptr;
    for (const Element* e : node.Content) {
      switch (Classify(ti, e)) {
        case Item::Drop: return;
        case Item::Block:
          block = true;
          ++items;
          break;
        case Item::Text:
          text = true;
          ++items;
          sole = e;
          break;
        case Item::Nothing: break;
      }
    }
    size_t bytes = start.ElemName.text.size();
    for (const Attribute& a : start.Attributes) {
      bytes += a.AttrName.text.size();
      for (const Element* r : AttributeValueRecords(a)) bytes += TextBytes(ti, r);
    }
    if (depth >= kMaxNesting) cut_ = true;
    if (!Take(bytes)) return;

    Line(depth);
    out_->Put('<');
    PutName(start.ElemName.text);
    PutAttributes(ti, start);
    if (!block && !text) {
      out_->Put("/>");
      return;
    }
    out_->Put('>');
    if (block) {
      Content(ti, node, depth + 1, true, {});
      Line(depth);
    } else {
      // A list value alone repeats the element for each item.
      std::string_view repeat;
      if (items == 1 && IsSubstitution(sole) && FixedAttributes(start)) repeat = RepeatText(ti, start, depth);
      Content(ti, node, depth + 1, false, repeat);
    }
    PutEndTag(start.ElemName.text);
  }

  // What stands between two copies of an element: its end, and its start
  // on the next line.
  std::string_view RepeatText(const TemplateInstance& ti, const ElementStart& start, int depth) {
    repeat_.clear();
    JsonOut* saved = out_;
    {
      JsonOut out(repeat_);
      out_ = &out;
      PutEndTag(start.ElemName.text);
      Line(depth);
      out_->Put('<');
      PutName(start.ElemName.text);
      PutAttributes(ti, start);
      out_->Put('>');
    }
    out_ = saved;
    return repeat_;
  }

  void PutAttributes(const TemplateInstance& ti, const ElementStart& start) {
    for (const Attribute& a : start.Attributes) {
      const auto records = AttributeValueRecords(a);
      bool dropped = false;
      for (const Element* r : records) dropped = dropped || Classify(ti, r) == Item::Drop;
      if (dropped) continue;
      out_->Put(' ');
      PutName(a.AttrName.text);
      out_->Put("=\"");
      for (size_t k = 0; k < records.size(); ++k) {
        if (Classify(ti, records[k]) != Item::Text) continue;
        Inline(ti, records[k], k + 1 < records.size() ? records[k + 1] : nullptr, XMLPlace::Attribute, {});
      }
      out_->Put('"');
    }
  }

  // An embedded instance (a value, or a record of the definition), its
  // elements at `depth`.
  void Expand(const TemplateInstance& ti, const Element* e, int depth) {
    const TemplateInstance* t = nullptr;
    if (IsSubstitution(e)) {
      t = &EmbeddedInstance(ValueOf(ti, e));
    } else if (e->kind == Kind::TemplateInstance) {
      t = static_cast<const TemplateInstance*>(e);
    } else {
      t = static_cast<const TemplateInstance*>(static_cast<const Fragment*>(e)->BinXMLElement);
    }
    if (!Take(0)) return;
    Instance(*t, depth);
  }

  // A record of Item::Text; `next` follows it (a processing instruction's
  // data follows its target).
  void Inline(const TemplateInstance& ti, const Element* e, const Element* next, XMLPlace place,
              std::string_view repeat) {
    switch (e->kind) {
      case Kind::ValueText: {
        const auto& t = *static_cast<const ValueText*>(e);
        PutXMLUTF16(*out_, t.units, t.count, place);
        return;
      }
      case Kind::BinXMLEntityReference: {
        // A reference without a name (a damaged name table) would make the
        // document unreadable: it is left out.
        const std::string_view name = static_cast<const EntityReference*>(e)->EntityName.text;
        if (name.empty()) return;
        out_->Put('&');
        PutName(name);
        out_->Put(';');
        return;
      }
      case Kind::CharEntityRef: {
        const auto c = static_cast<uint16_t>(static_cast<const CharEntityRef*>(e)->Value);
        char* o = out_->Room(16);
        if (IsXMLChar(c)) {
          *o++ = '&';
          *o++ = '#';
          o = WriteUnsigned(o, c);
          *o++ = ';';
        } else if (c != 0) {
          o = PutUTF8(o, 0xFFFD);
        }
        out_->Commit(o);
        return;
      }
      case Kind::CDataSection: CData(*static_cast<const CharacterData*>(e), place); return;
      case Kind::PITarget:
      case Kind::PIData: {
        if (place == XMLPlace::Attribute) return;
        out_->Put("<?");
        const CharacterData* data = nullptr;
        if (e->kind == Kind::PITarget) {
          PutName(static_cast<const PITarget*>(e)->TargetName.text);
          if (next != nullptr && next->kind == Kind::PIData) data = static_cast<const CharacterData*>(next);
          if (data != nullptr) out_->Put(' ');
        } else {
          data = static_cast<const CharacterData*>(e);
        }
        if (data != nullptr) PutRaw(XMLChars(CharacterDataString(*data)));
        out_->Put("?>");
        return;
      }
      case Kind::NormalSubstitution:
      case Kind::OptionalSubstitution: {
        const Element* v = ValueOf(ti, e);
        const ValueCategory c = CategoryOf(v);
        if (c == ValueCategory::Text || c == ValueCategory::Other) {
          WriteValue(ti, static_cast<const Substitution*>(e)->SubID, *static_cast<const ValueRecord*>(v), place,
                     repeat);
        } else if (c == ValueCategory::Shape) {
          Inline(ti, v, nullptr, place, {});
        }
        return;
      }
      case Kind::Value: PutValueXML(*out_, *static_cast<const ValueRecord*>(e), place, repeat); return;
      default: return;
    }
  }

  // Value `index` of `ti`: as a piece when a plan is made and `ti` is one
  // of its instances, else as it is.
  void WriteValue(const TemplateInstance& ti, int index, const ValueRecord& v, XMLPlace place,
                  std::string_view repeat) {
    const int32_t base = BaseOf(&ti);
    if (base < 0) {
      PutValueXML(*out_, v, place, repeat);
      return;
    }
    RenderPlan::Piece piece;
    piece.textBytes = static_cast<uint32_t>(out_->Length() - mark_);
    piece.value = base + index;
    piece.place = place;
    piece.repeatAt = static_cast<uint32_t>(plan_->repeats.size());
    piece.repeatBytes = static_cast<uint32_t>(repeat.size());
    plan_->repeats.append(repeat);
    plan_->pieces.push_back(piece);
    mark_ = out_->Length();
  }

  int32_t BaseOf(const TemplateInstance* ti) const {
    if (plan_ == nullptr) return -1;
    for (const PlaceholderInstance& p : *instances_) {
      if (p.ti == ti) return p.base;
    }
    return -1;
  }

  void CData(const CharacterData& d, XMLPlace place) {
    const std::string text = XMLChars(CharacterDataString(d));
    // Where a section cannot stand, or would break the line, its text.
    if (place == XMLPlace::Attribute ||
        (place == XMLPlace::ContentOneLine && text.find_first_of("\r\n") != std::string::npos)) {
      PutXMLText(*out_, text, place);
      return;
    }
    out_->Put("<![CDATA[");
    // "]]>" would end the section: it is split over two.
    size_t from = 0;
    for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from)) {
      out_->Put(std::string_view(text).substr(from, at + 2 - from));
      out_->Put("]]><![CDATA[");
      from = at + 2;
    }
    out_->Put(std::string_view(text).substr(from));
    out_->Put("]]>");
  }

  // A processing instruction's text as stored, but on the document's line.
  void PutRaw(std::string text) {
    if (oneLine_) {
      for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
      }
    }
    out_->Put(text);
  }

  // Names are written escaped too, though a name that needs it is none.
  void PutName(std::string_view name) {
    for (char c : name) {
      if (!PlainXMLByte(static_cast<unsigned char>(c))) {
        PutXMLText(*out_, name, XMLPlace::Attribute);
        return;
      }
    }
    out_->Put(name);
  }

  void PutEndTag(std::string_view name) {
    out_->Put("</");
    PutName(name);
    out_->Put('>');
  }

  // The start of a line at `depth` (the first line of the document has no
  // line break before it).
  void Line(int depth) {
    if (oneLine_) return;
    if (started_) out_->Put('\n');
    started_ = true;
    static const std::string kIndent(2 * kMaxNesting, ' ');
    out_->Put(std::string_view(kIndent).substr(0, 2 * static_cast<size_t>(depth)));
  }

  JsonOut* out_;
  int64_t* chunkLeft_;
  int64_t left_ = EventConversionBudget();
  bool cut_ = false;
  bool oneLine_;
  bool started_ = false;
  XMLPlace content_;
  RenderPlan* plan_ = nullptr;
  const std::vector<PlaceholderInstance>* instances_ = nullptr;
  size_t mark_ = 0;  // the plan's fixed text up to here is in its pieces
  std::string repeat_;
};

}  // namespace

void AppendEventXML(std::string& out, const TemplateInstance& ti, int64_t recordID, int64_t* chunkBudget) {
  JsonOut o(out);
  PutXMLHead(o, recordID);
  XMLWriter w(o, chunkBudget);
  w.Document(ti);
  if (w.cut()) Errorf("{}", "Event XML too large, cut short");
}

bool PlanXML(const TemplateInstance& ti, const std::vector<PlaceholderInstance>& instances, RenderPlan* plan) {
  plan->text.clear();
  plan->pieces.clear();
  plan->repeats.clear();
  int64_t chunkLeft = ChunkConversionBudget();
  bool cut = false;
  {
    JsonOut out(plan->text);
    XMLWriter w(out, &chunkLeft, plan, &instances);
    w.Document(ti);
    w.FinishPlan();
    cut = w.cut();
  }
  plan->text.append(RenderPlan::kFixedSlackBytes, '\0');
  return !cut;
}

}  // namespace evtx
