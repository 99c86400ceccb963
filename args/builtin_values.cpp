/*
 * Turns option text into values written through the reference each value object holds. The integer
 * kinds share one helper that maps the outcome of ParseInt onto two shared error objects, while
 * booleans match a fixed list of spellings. A failed Set leaves the bound variable unchanged.
 */
#include "args/builtin_values.h"

#include "args/parse_int.h"

namespace args {

namespace {

// Reads a signed integer of `bitSize` bits into `out` (untouched on error).
errors::Error SetInteger(std::string_view text, int bitSize, int64_t* out) {
  const IntResult r = ParseInt(text, 0, bitSize);
  switch (r.err) {
    case IntError::kNone: *out = r.value; return {};
    case IntError::kRange: return ErrRange();
    case IntError::kSyntax: break;
  }
  return ErrParse();
}

}  // namespace

const errors::Error& ErrParse() {
  // Built on the first call and reused afterwards, so the error can be recognised by identity.
  static const errors::Error err = errors::Error::New("parse error");
  return err;
}

const errors::Error& ErrRange() {
  static const errors::Error err = errors::Error::New("value out of range");
  return err;
}

errors::Error BoolValue::Set(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    target_ = true;
    return {};
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    target_ = false;
    return {};
  }
  return ErrParse();
}

errors::Error IntValue::Set(std::string_view text) {
  int64_t value = 0;
  // Goes through a 64-bit local because target_ is an int. With a 32-bit int, "2147483648" gives
  // ErrRange here.
  errors::Error err = SetInteger(text, static_cast<int>(sizeof(int) * 8), &value);
  if (!err) target_ = static_cast<int>(value);
  return err;
}

errors::Error Int64Value::Set(std::string_view text) { return SetInteger(text, 64, &target_); }

}  // namespace args
