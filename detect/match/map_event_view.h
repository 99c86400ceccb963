// An event map as rules see it: the fields of EventData, UserData and
// System by the names rules use, and every value for keyword searches.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detect/match/event_view.h"
#include "evtx/map/leaf_values.h"
#include "evtx/map/sable.h"

namespace detect {

// Reused from event to event (one per thread): Reset points it at the next
// map, which must outlive the texts the view gives.
class MapEventView final : public EventView {
 public:
  void Reset(const evtx::SableMap& event);
  // The same for a map whose leaves stand for the values `leaves` gives
  // (which must outlive the view's use), of an event whose EventID (as
  // SableMap::EventID reads it from the event's own map) is known.
  void Reset(const evtx::SableMap& event, const evtx::LeafValues& leaves, int64_t eventID);

  FieldState Field(std::string_view name, FieldValues* out) const override;
  bool AnyValue(bool (*fn)(void* ctx, std::string_view text), void* ctx) const override;

 private:
  // The values of one element of the map, made into texts where they are
  // not texts already.
  FieldState ElementValues(const evtx::SableElement& e, FieldValues* out) const;
  // A list of numbers, each a value in decimal as the JSON form writes it.
  template <class List>
  FieldState NumberValues(const List& list, FieldValues* out) const;
  bool AnyIn(const evtx::SableElement& e, bool (*fn)(void*, std::string_view), void* ctx) const;
  std::string_view Scratch(std::string text) const;
  const evtx::SableElement* SystemField(std::string_view name) const;
  void Point(const evtx::SableMap& event);
  // Field without the memo.
  FieldState Resolve(std::string_view name, FieldValues* out) const;
  // The value a leaf of the map stands for.
  const evtx::SableElement& Leaf(const evtx::SableElement& e) const;

  const evtx::SableMap* system_ = nullptr;
  const evtx::SableMap* eventData_ = nullptr;
  const evtx::SableMap* userData_ = nullptr;  // the UserData element's own map
  const evtx::SableMap* event_ = nullptr;
  int64_t eventID_ = 0;
  // Texts made of non-text values for the current event; kept for reuse.
  mutable std::vector<std::unique_ptr<std::string>> scratch_;
  mutable size_t scratchUsed_ = 0;
  const evtx::LeafValues* leaves_ = nullptr;
  // Leaves' values made for the current event; kept for reuse.
  mutable std::vector<std::unique_ptr<evtx::SableElement>> made_;
  mutable size_t madeUsed_ = 0;
  // What each leaf read of the current event stands for, by the leaf's
  // address: many rules read the same fields. A slot is the current
  // event's when it has its stamp.
  struct Memo {
    const evtx::SableElement* leaf = nullptr;
    const evtx::SableElement* value = nullptr;
    uint32_t stamp = 0;
  };
  static constexpr size_t kMemoSlots = 512;
  mutable std::array<Memo, kMemoSlots> memo_{};
  mutable size_t memoUsed_ = 0;
  // Each field read of the current event, by its name (kept in
  // fieldNames_: the caller's text may not last): rules read the same few
  // names over and over. Its values are `count` from `from` on in
  // fieldValues_.
  struct FieldMemo {
    uint32_t nameAt = 0, nameBytes = 0;
    uint32_t stamp = 0;
    FieldState state = FieldState::Absent;
    uint32_t from = 0, count = 0;
  };
  static constexpr size_t kFieldSlots = 128;
  mutable std::array<FieldMemo, kFieldSlots> fields_{};
  mutable size_t fieldsUsed_ = 0;
  mutable FieldValues fieldValues_;
  mutable std::string fieldNames_;
  uint32_t stamp_ = 0;
};

}  // namespace detect
