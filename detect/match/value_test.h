// One compiled rule value tested against one text of the event: a wildcard
// pattern, a regular expression, a network range, a numeric comparison.
#pragma once

#include <cstdint>
#include <string_view>

#include "detect/match/case_fold.h"

namespace detect {

// The event text a value is tested against, with its normal forms made
// when a test first asks for them. The forms live in buffers of the
// thread, so only one Subject of a thread may be in use at a time (the
// item matchers test one text after the other).
class Subject {
 public:
  explicit Subject(std::string_view raw) : raw_(raw) {}
  std::string_view raw() const { return raw_; }
  std::string_view Form(uint8_t form) const;

 private:
  std::string_view raw_;
  mutable std::string_view forms_[4];
  mutable uint8_t made_ = 1;  // bit per form; the raw form is always made
};

class ValueTest {
 public:
  virtual ~ValueTest() = default;
  virtual bool Test(const Subject& subject) const = 0;
  // Whether the test is "the text holds this (non-empty) literal", in the
  // normal form given; such tests are searched for together.
  virtual bool SubstringLiteral(std::string_view* literal, uint8_t* form) const { return false; }
};

}  // namespace detect
