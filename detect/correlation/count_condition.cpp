/*
 * Reads the operator words of a count condition and tests a count against its bounds, stopping at
 * the first that fails. For conditions made of lower bounds alone, it also works out the count at
 * which they begin to hold.
 */
#include "detect/correlation/count_condition.h"

#include <algorithm>
#include <limits>

namespace detect {

bool ParseCountOp(std::string_view word, CountBound::Op* out) {
  using Op = CountBound::Op;
  static constexpr std::pair<std::string_view, Op> kOps[] = {
      {"gt", Op::Gt}, {"gte", Op::Gte}, {"lt", Op::Lt}, {"lte", Op::Lte}, {"eq", Op::Eq}, {"neq", Op::Neq},
  };
  for (const auto& [name, op] : kOps) {
    if (name == word) {
      *out = op;
      return true;
    }
  }
  return false;
}

// Without bounds, every count holds.
bool CountCondition::Holds(int64_t count) const {
  for (const CountBound& b : bounds) {
    bool ok = false;
    switch (b.op) {
      case CountBound::Op::Gt: ok = count > b.value; break;
      case CountBound::Op::Gte: ok = count >= b.value; break;
      case CountBound::Op::Lt: ok = count < b.value; break;
      case CountBound::Op::Lte: ok = count <= b.value; break;
      case CountBound::Op::Eq: ok = count == b.value; break;
      case CountBound::Op::Neq: ok = count != b.value; break;
    }
    if (!ok) return false;
  }
  return true;
}

bool CountCondition::OnlyLowerBounds() const {
  return std::all_of(bounds.begin(), bounds.end(), [](const CountBound& b) {
    return b.op == CountBound::Op::Gt || b.op == CountBound::Op::Gte;
  });
}

// The strictest lower bound wins: gt 5 needs 6 and gte 3 needs 3, so the result is 6. Starting
// from 1 makes gte 0 give 1.
int64_t CountCondition::LeastCount() const {
  int64_t least = 1;
  for (const CountBound& b : bounds) {
    int64_t need = b.value;
    if (b.op == CountBound::Op::Gt) {
      // Adding one to the largest value would overflow.
      need = b.value == std::numeric_limits<int64_t>::max() ? b.value : b.value + 1;
    }
    least = std::max(least, need);
  }
  return least;
}

}  // namespace detect
