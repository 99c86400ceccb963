// The numeric modifiers lt, lte, gt and gte: the event's value read as a
// number (decimal, 0x hex, or with a fraction or exponent) and compared.
// A value that is no number matches none of them.
#pragma once

#include <memory>
#include <string_view>

#include "detect/match/value_test.h"
#include "errors/error.h"

namespace detect {

enum class NumericOp : uint8_t { Less, LessOrEqual, Greater, GreaterOrEqual };

// `name` is the modifier's, for the error about a value that is no number.
errors::Error CompileNumericCompare(NumericOp op, std::string_view name, std::string_view value,
                                    std::unique_ptr<ValueTest>* out);

}  // namespace detect
