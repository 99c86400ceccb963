// The fieldref modifier: a field compared with other fields of the same
// event.
#include <string.h>

#include "detect/match/case_fold.h"
#include "detect/match/item_kinds.h"

namespace detect {

namespace {

const FieldValues& EmptyText() {
  static const FieldValues kEmpty{std::string_view()};
  return kEmpty;
}

class FieldRefItem final : public ItemMatcher {
 public:
  explicit FieldRefItem(FieldReference ref) : ref_(std::move(ref)) {}

  bool Match(const EventView& event) const override {
    thread_local FieldValues mine, theirs;
    FieldState state = event.Field(ref_.field, &mine);
    if (state == FieldState::Absent) return false;
    const FieldValues& a = state == FieldState::Null ? EmptyText() : mine;
    bool positive = ref_.all;
    for (const std::string& other : ref_.others) {
      FieldState otherState = event.Field(other, &theirs);
      // Both fields must be there for them to be compared at all, under neq
      // too.
      if (otherState == FieldState::Absent) {
        if (ref_.neq) return false;
        if (ref_.all) return false;
        continue;
      }
      const FieldValues& b = otherState == FieldState::Null ? EmptyText() : theirs;
      bool hit = AnyPair(a, b);
      if (hit && !ref_.all) {
        positive = true;
        break;
      }
      if (!hit && ref_.all) {
        positive = false;
        break;
      }
    }
    return ref_.neq ? !positive : positive;
  }

 private:
  bool AnyPair(const FieldValues& a, const FieldValues& b) const {
    for (auto x : a) {
      for (auto y : b) {
        if (Compare(x, y)) return true;
      }
    }
    return false;
  }

  // Whether `text` holds `other` where the anchor says, in the item's case
  // sensitivity; the other field's value is plain text, no pattern.
  bool Compare(std::string_view text, std::string_view other) const {
    uint8_t form = ref_.cased ? kRaw : kFoldCase;
    thread_local std::string t, o;
    Normalize(text, form, &t);
    Normalize(other, form, &o);
    switch (ref_.anchor) {
      case ModifierSet::Anchor::Whole: return t == o;
      case ModifierSet::Anchor::StartsWith: return t.starts_with(o);
      case ModifierSet::Anchor::EndsWith: return t.ends_with(o);
      case ModifierSet::Anchor::Contains:
        return o.empty() || memmem(t.data(), t.size(), o.data(), o.size()) != nullptr;
    }
    return false;
  }

  FieldReference ref_;
};

}  // namespace

std::unique_ptr<ItemMatcher> MakeFieldRefItem(FieldReference ref) {
  return std::make_unique<FieldRefItem>(std::move(ref));
}

}  // namespace detect
