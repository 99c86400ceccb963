// Sets the process's TZ for the life of a test and puts the old one back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class TZGuard {
 public:
  explicit TZGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TZGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TZGuard(const TZGuard&) = delete;
  TZGuard& operator=(const TZGuard&) = delete;

 private:
  std::optional<std::string> old_;
};
