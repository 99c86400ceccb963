// A set of rules by their index in the rule set, emptied in the time it
// took to fill: an event's search marks the few rules whose texts it holds
// out of thousands.
#pragma once

#include <cstdint>
#include <vector>

namespace detect {

class RuleMarks {
 public:
  void Mark(uint32_t rule) {
    const size_t word = rule / 64;
    if (word >= words_.size()) words_.resize(word + 1, 0);
    const uint64_t bit = uint64_t{1} << (rule % 64);
    if ((words_[word] & bit) != 0) return;
    words_[word] |= bit;
    marked_.push_back(rule);
  }
  // The marked rules, in the order marked.
  const std::vector<uint32_t>& Rules() const { return marked_; }
  void Clear() {
    for (uint32_t rule : marked_) words_[rule / 64] = 0;
    marked_.clear();
  }

 private:
  std::vector<uint64_t> words_;
  std::vector<uint32_t> marked_;
};

}  // namespace detect
