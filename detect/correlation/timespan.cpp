/*
 * Reads a timespan by taking the unit from its last character and the digits before it as a count,
 * and writes the result only on success.
 */
#include "detect/correlation/timespan.h"

#include <limits>
#include <string>

namespace detect {

errors::Error ParseTimespan(std::string_view text, int64_t* nanos) {
  auto bad = [&](std::string_view why) {
    return errors::Error::New("timespan \"" + std::string(text) + "\" " + std::string(why));
  };
  if (text.size() < 2) return bad("is not a number followed by s, m, h or d");
  int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1'000'000'000LL; break;
    case 'm': unit = 60LL * 1'000'000'000LL; break;
    case 'h': unit = 3600LL * 1'000'000'000LL; break;
    case 'd': unit = 86400LL * 1'000'000'000LL; break;
    default: return bad("is not a number followed by s, m, h or d");
  }
  int64_t count = 0;
  const int64_t limit = std::numeric_limits<int64_t>::max() / unit;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return bad("is not a number followed by s, m, h or d");
    // Tests before multiplying, so neither the count nor the nanoseconds can overflow. For days
    // the limit is 106751: at the last digit of "106752d", 10675 exceeds (106751 - 2) / 10 = 10674
    // and the text is refused.
    if (count > (limit - (c - '0')) / 10) return bad("is too long");
    count = count * 10 + (c - '0');
  }
  if (count == 0) return bad("is empty: it must be longer than zero");
  *nanos = count * unit;
  return {};
}

}  // namespace detect
