// An option holding a list of signed 64-bit integers written with commas
// between them ("4624,4625"). Each occurrence replaces the whole list, so
// the last one on a command line wins.
#pragma once

#include <cstdint>
#include <vector>

#include "args/value.h"

namespace args {

class ListIntVar final : public Value {
 public:
  ListIntVar() = default;

  // Splits at every comma, without trimming, and reads each part as a
  // decimal integer (optional sign, digits only). The first part that does
  // not read ends with its error; the list then holds the parts read so far
  // and zeros for the rest.
  errors::Error Set(std::string_view text) override;
  // "[4624 4625]"; "[]" for the empty list.
  std::string String() const override;

  const std::vector<int64_t>& Get() const { return values_; }

 private:
  std::vector<int64_t> values_;
};

}  // namespace args
