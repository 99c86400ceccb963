// Keyword items: values searched for in every value of the event.
#include "detect/match/alternate_forms.h"
#include "detect/match/item_kinds.h"

namespace detect {

namespace {

// Searches the event through AnyValue, which takes a plain function pointer; the lambdas therefore
// capture nothing and get their state through `ctx`. The const_casts only fit that signature, as
// the lambdas cast back to const.
class KeywordItem final : public ItemMatcher {
 public:
  KeywordItem(ValueList values, bool neq) : values_(std::move(values)), neq_(neq) {}

  bool Match(const EventView& event) const override {
    bool positive = values_.all ? MatchAll(event) : MatchAny(event);
    return neq_ ? !positive : positive;
  }

 private:
  bool MatchAny(const EventView& event) const {
    return event.AnyValue(
        [](void* ctx, std::string_view text) { return static_cast<const ValueList*>(ctx)->AnyMatches(text); },
        const_cast<ValueList*>(&values_));
  }

  // With `all`, each keyword may be found in a different value.
  bool MatchAll(const EventView& event) const {
    // An empty list counts as not found, so under `neq` such an item matches every event.
    if (values_.values.empty()) return false;
    if (values_.values.size() <= kMaskValues) {
      struct Search {
        const ValueList* values;
        uint64_t pending;
      } search{&values_, values_.PendingMask()};
      if (search.pending == 0) return true;
      // Keywords found in one value stay cleared for the next, so a single walk serves the whole
      // list. The mask that remains decides, not the call's result.
      event.AnyValue(
          [](void* ctx, std::string_view text) {
            auto* s = static_cast<Search*>(ctx);
            return s->values->ClearMatching(text, &s->pending);
          },
          &search);
      return search.pending == 0;
    }
    // Lists too long for the mask take one walk of the event per keyword, ending at the first
    // keyword not found.
    for (const auto& v : values_.values) {
      bool found = event.AnyValue(
          [](void* ctx, std::string_view text) {
            auto* value = static_cast<const CompiledValue*>(ctx);
            return AnyForm(text, [&](std::string_view form) { return value->Test(Subject(form)); });
          },
          const_cast<CompiledValue*>(&v));
      if (!found) return false;
    }
    return true;
  }

  ValueList values_;
  bool neq_;
};

}  // namespace

std::unique_ptr<ItemMatcher> MakeKeywordItem(ValueList values, bool neq) {
  return std::make_unique<KeywordItem>(std::move(values), neq);
}

}  // namespace detect
