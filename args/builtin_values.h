// The option values for plain variables: booleans, integers and texts. Each
// writes straight into the caller's variable.
#pragma once

#include <cstdint>
#include <string>

#include "args/value.h"

namespace args {

// The errors of a value that does not read as its kind, or reads as a number
// too large for it. Recognised by identity.
const errors::Error& ErrParse();  // "parse error"
const errors::Error& ErrRange();  // "value out of range"

// Accepts 1 t T TRUE true True and 0 f F FALSE false False.
class BoolValue final : public Value {
 public:
  explicit BoolValue(bool& target) : target_(target) {}
  errors::Error Set(std::string_view text) override;
  std::string String() const override { return target_ ? "true" : "false"; }
  bool IsBool() const override { return true; }

 private:
  bool& target_;
};

// Integers in any base with a prefix (0x, 0o, 0b, leading 0) and an optional
// sign; the int kind must fit the C++ int.
class IntValue final : public Value {
 public:
  explicit IntValue(int& target) : target_(target) {}
  errors::Error Set(std::string_view text) override;
  std::string String() const override { return std::to_string(target_); }

 private:
  int& target_;
};

class Int64Value final : public Value {
 public:
  explicit Int64Value(int64_t& target) : target_(target) {}
  errors::Error Set(std::string_view text) override;
  std::string String() const override { return std::to_string(target_); }

 private:
  int64_t& target_;
};

class StringValue final : public Value {
 public:
  explicit StringValue(std::string& target) : target_(target) {}
  errors::Error Set(std::string_view text) override {
    target_.assign(text);
    return {};
  }
  std::string String() const override { return target_; }

 private:
  std::string& target_;
};

}  // namespace args
