// Where a parser writes its usage text and complaints: a C stream (standard
// error unless told otherwise) or a string that collects the text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace args {

class Output {
 public:
  Output() = default;
  Output(FILE* file) : file_(file) {}          // NOLINT: implicit on purpose
  Output(std::string* sink) : sink_(sink) {}   // NOLINT: implicit on purpose

  void Write(std::string_view text) const {
    if (sink_ != nullptr) {
      sink_->append(text);
    } else if (file_ != nullptr) {
      std::fwrite(text.data(), 1, text.size(), file_);
    }
  }

 private:
  FILE* file_ = stderr;
  std::string* sink_ = nullptr;
};

}  // namespace args
