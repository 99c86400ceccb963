/*
 * Answers a rule's questions about one event at a time from its map: the values of a named field,
 * or whether a callback accepts one of the values. Reset must come first, as Point sets the
 * section pointers and a new stamp, which outdates both memo tables without clearing them. Field
 * looks in its memo and otherwise calls Resolve, which picks an element for ElementValues to turn
 * into texts. Those texts may lie in the map, in scratch_ or in made_, so they hold only until the
 * next Reset.
 */
#include "detect/match/map_event_view.h"

#include <charconv>
#include <cstring>

namespace detect {

namespace {

// Null in gives null out, so lookups can be chained through sections the event lacks.
const evtx::SableMap* MapAt(const evtx::SableMap* m, std::string_view key) {
  if (m == nullptr) return nullptr;
  const evtx::SableElement* e = m->Find(key);
  return e != nullptr && e->IsMap() ? &e->map() : nullptr;
}

// Whether an event's field name is the rule's name once its spaces are
// taken out ("Threat Name" for ThreatName).
bool SameWithoutSpaces(std::string_view eventName, std::string_view ruleName) {
  size_t j = 0;
  bool spaced = false;
  for (char c : eventName) {
    if (c == ' ') {
      spaced = true;
      continue;
    }
    if (j == ruleName.size() || ruleName[j] != c) return false;
    ++j;
  }
  // A name without spaces is refused, as the exact lookup has already tried it. "Threat Name"
  // skips its space and ends with j at 10, the length of ThreatName.
  return spaced && j == ruleName.size();
}

const evtx::SableElement* FindField(const evtx::SableMap* m, std::string_view name) {
  if (m == nullptr) return nullptr;
  if (const evtx::SableElement* e = m->Find(name)) return e;
  for (const auto& entry : m->entries()) {
    if (SameWithoutSpaces(entry.key, name)) return &entry.value;
  }
  return nullptr;
}

}  // namespace

void MapEventView::Reset(const evtx::SableMap& event) {
  leaves_ = nullptr;
  Point(event);
  eventID_ = event.EventID();
}

void MapEventView::Reset(const evtx::SableMap& event, const evtx::LeafValues& leaves, int64_t eventID) {
  leaves_ = &leaves;
  Point(event);
  eventID_ = eventID;
}

void MapEventView::Point(const evtx::SableMap& event) {
  scratchUsed_ = 0;
  madeUsed_ = 0;
  memoUsed_ = 0;
  fieldsUsed_ = 0;
  fieldValues_.clear();
  fieldNames_.clear();
  // Slots never written have stamp 0, so stamp_ must not be 0 while fields are read: they would
  // all look current, and the probe loops in Leaf and Field would find no free slot.
  if (++stamp_ == 0) {
    // Stamps wrapped around: no slot may look current.
    memo_.fill(Memo{});
    fields_.fill(FieldMemo{});
    stamp_ = 1;
  }
  event_ = MapAt(&event, "Event");
  system_ = MapAt(event_, "System");
  eventData_ = MapAt(event_, "EventData");
  userData_ = nullptr;
  if (const evtx::SableMap* user = MapAt(event_, "UserData")) {
    // UserData holds one element, named by the provider, whose children
    // are the fields.
    for (const auto& entry : user->entries()) {
      if (entry.value.IsMap()) {
        userData_ = &entry.value.map();
        break;
      }
    }
  }
}

// Gives the value behind a leaf, asking leaves_ once per event while the memo has room. Maps stand
// for themselves, and so does each leaf when Reset was given no leaves.
const evtx::SableElement& MapEventView::Leaf(const evtx::SableElement& e) const {
  if (leaves_ == nullptr || e.IsMap()) return e;
  const auto address = reinterpret_cast<uintptr_t>(&e);
  size_t at = static_cast<size_t>((address >> 4) * 0x9E3779B97F4A7C15ull >> 55) % kMemoSlots;
  while (memo_[at].stamp == stamp_) {
    if (memo_[at].leaf == &e) return *memo_[at].value;
    at = (at + 1) % kMemoSlots;
  }
  // Held by pointer, so that growth of made_ does not move elements that memo slots and texts
  // already given refer to.
  if (madeUsed_ == made_.size()) made_.push_back(std::make_unique<evtx::SableElement>());
  evtx::SableElement& made = *made_[madeUsed_];
  const evtx::SableElement& v = leaves_->Value(e, made);
  // Value may answer with another element than the spare one, which is then left for the next
  // leaf.
  if (&v == &made) ++madeUsed_;
  // Three quarters full at most, so that probes stay short.
  if (memoUsed_ < kMemoSlots / 4 * 3) {
    memo_[at] = {&e, &v, stamp_};
    ++memoUsed_;
  }
  return v;
}

std::string_view MapEventView::Scratch(std::string text) const {
  // Each string has its own allocation, because moving a short string would leave the views of it
  // dangling.
  if (scratchUsed_ == scratch_.size()) scratch_.push_back(std::make_unique<std::string>());
  std::string& s = *scratch_[scratchUsed_++];
  s = std::move(text);
  return s;
}

template <class List>
FieldState MapEventView::NumberValues(const List& list, FieldValues* out) const {
  if (!list.present) return FieldState::Null;
  for (const auto n : list.items) {
    char buf[24];
    out->push_back(Scratch(std::string(buf, std::to_chars(buf, buf + sizeof buf, n).ptr)));
  }
  return out->empty() ? FieldState::Null : FieldState::Values;
}

FieldState MapEventView::ElementValues(const evtx::SableElement& leaf, FieldValues* out) const {
  out->clear();
  const evtx::SableElement& e = Leaf(leaf);
  switch (e.kind()) {
    case evtx::SableKind::Null: return FieldState::Null;
    case evtx::SableKind::Text: out->push_back(e.text()); return FieldState::Values;
    case evtx::SableKind::TextList: {
      const auto& l = std::get<evtx::TextList>(e.storage());
      if (!l.present) return FieldState::Null;
      for (const std::string& s : l.items) out->push_back(s);
      // A present list without items is Null too, so Values means at least one text.
      return out->empty() ? FieldState::Null : FieldState::Values;
    }
    case evtx::SableKind::Map: {
      // An element with attributes: its value is under "Value" when it
      // has one (EventID with Qualifiers).
      if (const evtx::SableElement* v = e.map().Find("Value"); v != nullptr && !v->IsMap()) return ElementValues(*v, out);
      // A Value that is itself a map ends here, so the recursion above goes one level deep at
      // most.
      return FieldState::Null;
    }
    case evtx::SableKind::U16List: return NumberValues(std::get<evtx::U16List>(e.storage()), out);
    case evtx::SableKind::U64List: return NumberValues(std::get<evtx::U64List>(e.storage()), out);
    default: {
      // Times and bytes: their JSON texts without quotes.
      std::string json;
      evtx::AppendJSON(json, e);
      if (json.size() >= 2 && json.front() == '"') json = json.substr(1, json.size() - 2);
      out->push_back(Scratch(std::move(json)));
      return FieldState::Values;
    }
  }
}

// Maps the flat names rules use onto System's nested elements: Provider_Name is the key Name in
// the Provider map. Names outside the two tables give null even if System has such an element.
const evtx::SableElement* MapEventView::SystemField(std::string_view name) const {
  if (system_ == nullptr) return nullptr;
  struct Nested {
    std::string_view name, map, key;
  };
  static constexpr Nested kNested[] = {
      {"Provider_Name", "Provider", "Name"},   {"Provider_Guid", "Provider", "Guid"},
      {"ProcessID", "Execution", "ProcessID"}, {"ThreadID", "Execution", "ThreadID"},
      {"UserID", "Security", "UserID"},         {"TimeCreated", "TimeCreated", "SystemTime"},
  };
  for (const Nested& n : kNested) {
    if (n.name == name) {
      const evtx::SableMap* m = MapAt(system_, n.map);
      return m != nullptr ? m->Find(n.key) : nullptr;
    }
  }
  static constexpr std::string_view kPlain[] = {"Channel", "Computer", "Level",         "Task",
                                                "Opcode",  "Keywords", "EventRecordID", "Version"};
  for (std::string_view plain : kPlain) {
    if (plain == name) return system_->Find(name);
  }
  return nullptr;
}

// Answers from the memo if the name was read before in this event, absent fields included;
// otherwise resolves it and records it while fewer than 96 slots are used. Further names are
// resolved afresh each time, and the slots left free let the probe loop end.
FieldState MapEventView::Field(std::string_view name, FieldValues* out) const {
  // Any 8 bytes of the name at its start and its end, with its length.
  uint64_t head = 0, tail = 0;
  if (!name.empty()) std::memcpy(&head, name.data(), name.size() < 8 ? name.size() : 8);
  // For "CommandLine", 11 bytes long, head holds "CommandL" and tail "mandLine".
  if (name.size() > 8) std::memcpy(&tail, name.data() + name.size() - 8, 8);
  const uint64_t hash = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ name.size();
  size_t at = static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> 57) % kFieldSlots;
  while (fields_[at].stamp == stamp_) {
    const FieldMemo& f = fields_[at];
    // Names of one length that agree at both ends hash alike, so the whole name is compared.
    if (f.nameBytes == name.size() && std::string_view(fieldNames_).substr(f.nameAt, f.nameBytes) == name) {
      out->assign(fieldValues_.begin() + f.from, fieldValues_.begin() + f.from + f.count);
      return f.state;
    }
    at = (at + 1) % kFieldSlots;
  }
  const FieldState state = Resolve(name, out);
  if (fieldsUsed_ < kFieldSlots / 4 * 3) {
    // Offsets rather than pointers, since both stores may move as they grow. They are the current
    // sizes, so the slot must be filled before the appends below.
    fields_[at] = {static_cast<uint32_t>(fieldNames_.size()), static_cast<uint32_t>(name.size()), stamp_, state,
                   static_cast<uint32_t>(fieldValues_.size()), static_cast<uint32_t>(out->size())};
    fieldNames_.append(name);
    fieldValues_.insert(fieldValues_.end(), out->begin(), out->end());
    ++fieldsUsed_;
  }
  return state;
}

FieldState MapEventView::Resolve(std::string_view name, FieldValues* out) const {
  out->clear();
  if (event_ == nullptr) return FieldState::Absent;
  if (name == "EventID") {
    // The element only decides whether the field exists; the value is eventID_, as Reset set it.
    // An EventID in EventData or UserData is not looked at.
    if (system_ == nullptr || system_->Find("EventID") == nullptr) return FieldState::Absent;
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, eventID_).ptr;
    out->push_back(Scratch(std::string(buf, end)));
    return FieldState::Values;
  }
  // EventData wins over UserData, and both over System: a ProcessID in EventData hides the one
  // under Execution. The first element found settles the answer, even if its state is Null.
  const evtx::SableElement* e = FindField(eventData_, name);
  if (e == nullptr) e = FindField(userData_, name);
  if (e == nullptr) e = SystemField(name);
  if (e == nullptr) return FieldState::Absent;
  return ElementValues(*e, out);
}

// Walks maps down to their leaves, so attributes are tried too, where ElementValues would take
// only a map's Value. The first text that fn accepts ends the walk.
bool MapEventView::AnyIn(const evtx::SableElement& e, bool (*fn)(void*, std::string_view), void* ctx) const {
  if (e.IsMap()) {
    for (const auto& entry : e.map().entries()) {
      if (AnyIn(entry.value, fn, ctx)) return true;
    }
    return false;
  }
  thread_local FieldValues values;
  if (ElementValues(e, &values) != FieldState::Values) return false;
  // The texts may be the thread's scratch, which a nested call reuses:
  // each is tried before the next element is looked at.
  for (std::string_view v : values) {
    if (fn(ctx, v)) return true;
  }
  return false;
}

bool MapEventView::AnyValue(bool (*fn)(void* ctx, std::string_view text), void* ctx) const {
  if (event_ == nullptr) return false;
  for (const auto& entry : event_->entries()) {
    if (AnyIn(entry.value, fn, ctx)) return true;
  }
  return false;
}

}  // namespace detect
