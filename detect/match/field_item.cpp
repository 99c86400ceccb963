// Items on one field: its values against the item's, and whether it exists.
#include "detect/match/alternate_forms.h"
#include "detect/match/item_kinds.h"

namespace detect {

namespace {

// A field that is there without a value compares as one empty text, as
// Windows shows an empty element.
const FieldValues& EmptyText() {
  static const FieldValues kEmpty{std::string_view()};
  return kEmpty;
}

bool AllEmpty(const FieldValues& texts) {
  for (auto t : texts) {
    if (!t.empty()) return false;
  }
  return true;
}

class FieldItem final : public ItemMatcher {
 public:
  FieldItem(std::string field, ValueList values, bool neq)
      : field_(std::move(field)), values_(std::move(values)), neq_(neq) {}

  bool Match(const EventView& event) const override {
    thread_local FieldValues texts;
    FieldState state = event.Field(field_, &texts);
    // `neq` asks for a value that differs: a field the event lacks has none,
    // so it matches nothing but `null` (and `exists: false`); `not` in the
    // condition is the way to say "absent or different".
    if (state == FieldState::Absent) return !neq_ && values_.anyNull && (!values_.all || OnlyNull());
    const FieldValues& elements = state == FieldState::Null ? EmptyText() : texts;
    bool positive = values_.all ? MatchAll(elements) : MatchAny(elements);
    return neq_ ? !positive : positive;
  }

 private:
  bool OnlyNull() const {
    for (const auto& v : values_.values) {
      if (!v.isNull) return false;
    }
    return true;
  }

  bool MatchAny(const FieldValues& elements) const {
    if (values_.anyNull && AllEmpty(elements)) return true;
    for (auto text : elements) {
      if (values_.AnyMatches(text)) return true;
    }
    return false;
  }

  bool MatchAll(const FieldValues& elements) const {
    // An empty list of values matches nothing, with `all` too.
    if (values_.values.empty()) return false;
    if (values_.anyNull && !AllEmpty(elements)) return false;
    if (values_.values.size() <= kMaskValues) {
      uint64_t pending = values_.PendingMask();
      for (auto text : elements) {
        if (pending == 0 || values_.ClearMatching(text, &pending)) return true;
      }
      return pending == 0;
    }
    for (const auto& v : values_.values) {
      if (v.isNull) continue;
      bool found = false;
      for (auto text : elements) {
        found = AnyForm(text, [&](std::string_view form) { return v.Test(Subject(form)); });
        if (found) break;
      }
      if (!found) return false;
    }
    return true;
  }

  std::string field_;
  ValueList values_;
  bool neq_;
};

class ExistsItem final : public ItemMatcher {
 public:
  ExistsItem(std::string field, bool exists) : field_(std::move(field)), exists_(exists) {}
  bool Match(const EventView& event) const override {
    thread_local FieldValues texts;
    return (event.Field(field_, &texts) != FieldState::Absent) == exists_;
  }

 private:
  std::string field_;
  bool exists_;
};

}  // namespace

std::unique_ptr<ItemMatcher> MakeFieldItem(std::string field, ValueList values, bool neq) {
  return std::make_unique<FieldItem>(std::move(field), std::move(values), neq);
}

std::unique_ptr<ItemMatcher> MakeExistsItem(std::string field, bool exists) {
  return std::make_unique<ExistsItem>(std::move(field), exists);
}

}  // namespace detect
