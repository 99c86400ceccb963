// Pauses between attempts: the first near `min`, each twice the one before
// up to `max`, every one drawn at random between half and all of its value
// so that senders failing together do not come back together.
#pragma once

#include <chrono>
#include <random>

namespace output {

class Backoff {
 public:
  Backoff(std::chrono::nanoseconds min, std::chrono::nanoseconds max);
  // The pause before the next attempt.
  std::chrono::nanoseconds Next();
  // After a success: the next failure starts again from `min`.
  void Reset() { step_ = min_; }

 private:
  std::chrono::nanoseconds min_, max_, step_;
  std::minstd_rand random_;
};

}  // namespace output
