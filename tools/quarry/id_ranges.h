// An option value holding identifiers to match: numbers and ranges written
// with commas between them ("4624,4625,4720-4738", "5000-" for 5000 and
// above). Each occurrence of the option replaces the whole list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "args/value.h"

namespace quarry {

class IdRanges final : public args::Value {
 public:
  struct Range {
    int64_t first;
    int64_t last;  // inclusive
  };

  // Parts are a number, FIRST-LAST or FIRST- (no upper bound); numbers are
  // decimal, from 0 to the largest signed 64-bit value, without blanks.
  // An empty part, a range whose end is below its start or any other text
  // is refused with the part named, and the list is left empty.
  errors::Error Set(std::string_view text) override;
  // The list as given ("" when none was).
  std::string String() const override { return text_; }

  bool given() const { return !ranges_.empty(); }
  bool Contains(int64_t id) const;
  // Ascending, overlapping and adjacent ranges joined.
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::string text_;
  std::vector<Range> ranges_;
};

}  // namespace quarry
