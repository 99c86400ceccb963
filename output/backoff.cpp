/*
 * Draws each pause from the upper half of a step that doubles up to a cap.
 */
#include "output/backoff.h"

#include <algorithm>

namespace output {

Backoff::Backoff(std::chrono::nanoseconds min, std::chrono::nanoseconds max)
    : min_(std::max(min, std::chrono::nanoseconds(1))), max_(std::max(max, min_)), step_(min_),
      random_(std::random_device{}()) {}

std::chrono::nanoseconds Backoff::Next() {
  const int64_t full = step_.count();
  std::uniform_int_distribution<int64_t> half(0, full / 2);
  // A step of 5 gives 3 to 5.
  const std::chrono::nanoseconds pause(full - full / 2 + half(random_));
  // Comparing with half the cap keeps the doubling from overflowing.
  step_ = full > max_.count() / 2 ? max_ : step_ * 2;
  return pause;
}

}  // namespace output
