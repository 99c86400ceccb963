// A correlation's `condition`: bounds on a count (gt, gte, lt, lte, eq,
// neq), all of which must hold, so that two of them make a range.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace detect {

struct CountBound {
  enum class Op : uint8_t { Gt, Gte, Lt, Lte, Eq, Neq };
  Op op = Op::Gte;
  int64_t value = 0;
};

// "gt", "gte", ...; false for another word.
bool ParseCountOp(std::string_view word, CountBound::Op* out);

struct CountCondition {
  std::vector<CountBound> bounds;

  bool Holds(int64_t count) const;
  // True when the condition only asks for at least some count (gt and gte
  // alone): then it holds from that count on and can be decided as soon as
  // the count gets there. Any lt, lte, eq or neq needs the final count.
  bool OnlyLowerBounds() const;
  // The least count >= 1 that holds, for a condition of lower bounds only.
  int64_t LeastCount() const;
};

}  // namespace detect
