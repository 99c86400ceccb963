// An option holding a date and time written in any of the known date forms.
#pragma once

#include "args/value.h"
#include "dateutil/time.h"

namespace args {

class DateVar final : public Value {
 public:
  DateVar() = default;

  // Reads the text with dateutil::Parse. On failure the value becomes the
  // zero time and the reading error is returned.
  errors::Error Set(std::string_view text) override;
  // The time's default text form ("2006-01-02 15:04:05 -0700 MST").
  std::string String() const override { return time_.String(); }

  const dateutil::Time& Get() const { return time_; }
  bool IsZero() const { return time_.IsZero(); }

 private:
  dateutil::Time time_;
};

}  // namespace args
