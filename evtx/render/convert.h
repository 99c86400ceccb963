// The element tree of a parsed body and its conversion to the event map.
#pragma once

#include <array>

#include "evtx/binxml/binxml.h"
#include "evtx/binxml/value_category.h"
#include "evtx/binxml/values.h"
#include "evtx/map/sable.h"

namespace evtx {

struct Node {
  const ElementStart* Start = nullptr;
  ArenaVec<const Element*> Content;
  ArenaVec<const Node*> Child;
  // Content and children together in stream order, for the XML form: the
  // k-th element start among them stands for Child[k].
  ArenaVec<const Element*> Items;
};

// The tree of the instance's definition (built once per definition).
const Node* Root(const TemplateInstance& ti);

// The event map of a parsed event body; none when the fragment does not
// hold a template instance.
SableMapPtr FragmentSableMap(const Fragment& f);
// The same for one of a chunk's events, which together may convert only
// so much: `chunkBudget` starts at ChunkConversionBudget() for each chunk.
// Once it is spent, no map.
SableMapPtr FragmentSableMap(const Fragment& f, int64_t* chunkBudget);
int64_t ChunkConversionBudget();

SableMapPtr NodeToSable(const TemplateInstance& ti, const Node& n);

// --- conversion with placeholders, from which render plans are made ---

// The instance of an Embedded value (inline: every planned event walks one).
inline const TemplateInstance& EmbeddedInstance(const Element* value) {
  if (value->kind == Kind::Fragment) {
    return *static_cast<const TemplateInstance*>(static_cast<const Fragment*>(value)->BinXMLElement);
  }
  return *static_cast<const TemplateInstance*>(value);
}

// A placeholder stands for substitution value `index`: U+FDD0 (a text value)
// or U+FDD1 (another leaf) followed by the index as four characters
// U+FDE0 + hex digit. Texts stay valid UTF-8 and are written as they are.
inline constexpr size_t kPlaceholderBytes = 15;
void AppendPlaceholder(std::string& out, int index, bool text);
// The index of the placeholder at the start of s, or -1; *text tells its kind.
int ReadPlaceholder(std::string_view s, bool* text);

// The event map of an instance in which the substitution values of the
// listed instances (the root and the instances embedded in its values)
// stand as placeholders, numbered from each instance's `base`: text values
// as a text placeholder (joined with other texts as real texts would be),
// other leaves as a list holding just the placeholder, null values as null.
// The map is the same for every event whose instances have the same
// definitions and values of the same categories (none of category Shape,
// which the caller checked). None when the conversion would report
// anything (then each such event takes the general way).
struct PlaceholderInstance {
  const TemplateInstance* ti;
  int32_t base;
};
struct PlaceholderRun {
  int64_t left = 0;   // of the event's budget, taken apart from the values
  int64_t chunk = 0;  // of the chunk's budget, the same
  std::vector<int32_t> taken;  // the values converted, in order, repeats included
};
SableMapPtr PlaceholderSableMap(const TemplateInstance& root, const std::vector<PlaceholderInstance>& instances,
                                PlaceholderRun* run);
// The budget taken by converting a value beyond what its placeholder took.
inline int64_t ValueExtraCost(const Element* value);
// The event budget of one map; read inline, once for every event.
inline constexpr int64_t kEventConversionBudget = int64_t{1} << 16;
inline int64_t EventConversionBudget() { return kEventConversionBudget; }

// --- inline definitions ---

// Texts and names count as one record per kTextBytesPerRecord bytes (see
// convert.cpp).
inline constexpr size_t kTextBytesPerRecord = kLargeValueBytes;

inline int64_t ValueExtraCost(const Element* value) {
  if (value == nullptr || value->kind != Kind::Value) return 0;
  return static_cast<int64_t>(static_cast<const ValueRecord*>(value)->Size / kTextBytesPerRecord);
}

}  // namespace evtx
