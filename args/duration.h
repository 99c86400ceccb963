// An option holding a span of time as a signed count of nanoseconds, written
// as an optionally signed sequence of decimal numbers, each with an optional
// fraction and a unit: ns, us (or µs, μs), ms, s, m, h ("300ms", "1.5h",
// "-2h45m"). A lone "0" needs no unit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "args/value.h"

namespace args {

struct DurationResult {
  int64_t nanoseconds = 0;
  errors::Error err;
};

// Reads a duration text; the error reads like
// `time: invalid duration "x"`.
DurationResult ParseDuration(std::string_view text);

// The text form with the largest units first: "0s", "1.5s", "300ms",
// "1m30s", "2h45m0s", "1µs", "-1.5s".
std::string FormatDuration(int64_t nanoseconds);

class DurationArg final : public Value {
 public:
  DurationArg() = default;
  explicit DurationArg(int64_t nanoseconds) : nanoseconds_(nanoseconds) {}

  // On failure the value stays as it was.
  errors::Error Set(std::string_view text) override;
  std::string String() const override { return FormatDuration(nanoseconds_); }

  int64_t Get() const { return nanoseconds_; }
  std::chrono::nanoseconds Duration() const { return std::chrono::nanoseconds(nanoseconds_); }

 private:
  int64_t nanoseconds_ = 0;
};

}  // namespace args
