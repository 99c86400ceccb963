// An option that may be given several times, each occurrence adding one
// text to its list (-rules a.yml -rules rules/).
#pragma once

#include <string>
#include <vector>

#include "args/value.h"

namespace args {

class RepeatedStrings final : public Value {
 public:
  errors::Error Set(std::string_view text) override {
    values_.emplace_back(text);
    return {};
  }
  // "[a b]"; "[]" when not given.
  std::string String() const override {
    std::string s = "[";
    for (size_t i = 0; i < values_.size(); ++i) {
      if (i > 0) s += ' ';
      s += values_[i];
    }
    return s + "]";
  }
  const std::vector<std::string>& Get() const { return values_; }

 private:
  std::vector<std::string> values_;
};

}  // namespace args
