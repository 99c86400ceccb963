/*
 * Reads comma-separated integers into a list and prints them back in brackets. Set counts the
 * commas to size the list, then cuts one part off the front per pass until no comma is left.
 */
#include "args/listargs.h"

#include <algorithm>

#include "args/parse_int.h"
#include "encoding/quote.h"

namespace args {

errors::Error ListIntVar::Set(std::string_view text) {
  // Empty text still counts as one part, so it fails with "invalid syntax" and leaves the list as
  // [0].
  const size_t parts = static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  values_.assign(parts, 0);
  size_t index = 0;
  for (;;) {
    const size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    const IntResult r = ParseInt(part, 10, 64);
    if (r.err != IntError::kNone) {
      const char* why = r.err == IntError::kRange ? "value out of range" : "invalid syntax";
      return errors::Error::New("invalid integer " + encoding::QuoteText(part) + ": " + why);
    }
    values_[index++] = r.value;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return {};
}

std::string ListIntVar::String() const {
  std::string out = "[";
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += std::to_string(values_[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace args
