/*
 * Compiles a numeric modifier's bound once and compares each subject's raw text with it.
 * ParseNumber reads both sides by the same rules, and NumericTest reduces the pair to a sign that
 * the operator judges.
 */
#include "detect/match/numeric_compare.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace detect {

namespace {

// Integers compare exactly; a number with a fraction compares as a double.
struct Number {
  bool integer = true;
  int64_t i = 0;
  // Filled for integers too, so that an integer can be compared with a fraction.
  double d = 0;
};

bool ParseNumber(std::string_view t, Number* out) {
  const char* b = t.data();
  const char* e = b + t.size();
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(b + 2, e, u, 16);
    // Hex values above INT64_MAX count as no number, whereas a decimal integer too large for
    // int64_t falls through to the double below.
    if (ec != std::errc() || p != e || u > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = Number{true, static_cast<int64_t>(u), static_cast<double>(u)};
    return true;
  }
  // from_chars takes a minus sign but no plus.
  if (b != e && *b == '+') ++b;
  int64_t i = 0;
  auto [p, ec] = std::from_chars(b, e, i);
  if (ec == std::errc() && p == e) {
    *out = Number{true, i, static_cast<double>(i)};
    return true;
  }
  double d = 0;
  auto [q, ec2] = std::from_chars(b, e, d);
  // from_chars also reads "inf" and "nan"; a NaN would give cmp 0 in Test and so pass as equal.
  if (ec2 != std::errc() || q != e || b == e || !std::isfinite(d)) return false;
  *out = Number{false, 0, d};
  return true;
}

class NumericTest final : public ValueTest {
 public:
  NumericTest(NumericOp op, Number bound) : op_(op), bound_(bound) {}

  bool Test(const Subject& subject) const override {
    Number n;
    if (!ParseNumber(subject.raw(), &n)) return false;
    int cmp;
    // As doubles, 9007199254740993 and 9007199254740992 would compare equal.
    if (n.integer && bound_.integer) {
      cmp = n.i < bound_.i ? -1 : n.i > bound_.i ? 1 : 0;
    } else {
      cmp = n.d < bound_.d ? -1 : n.d > bound_.d ? 1 : 0;
    }
    switch (op_) {
      case NumericOp::Less: return cmp < 0;
      case NumericOp::LessOrEqual: return cmp <= 0;
      case NumericOp::Greater: return cmp > 0;
      case NumericOp::GreaterOrEqual: return cmp >= 0;
    }
    return false;
  }

 private:
  NumericOp op_;
  Number bound_;
};

}  // namespace

errors::Error CompileNumericCompare(NumericOp op, std::string_view name, std::string_view value,
                                    std::unique_ptr<ValueTest>* out) {
  Number bound;
  if (!ParseNumber(value, &bound))
    return errors::Error::New(std::string(name) + " needs a number, not '" + std::string(value) + "'");
  *out = std::make_unique<NumericTest>(op, bound);
  return {};
}

}  // namespace detect
