/*
 * Turns the text of an identifier list into sorted, disjoint, inclusive ranges and answers whether
 * an identifier lies in one of them. Set reads the text part by part, sorts the parts by their
 * start and joins those that touch. Contains searches by halving and relies on that order.
 */
#include "tools/quarry/id_ranges.h"

#include <algorithm>
#include <limits>

#include "args/parse_int.h"
#include "encoding/quote.h"

namespace quarry {

namespace {

constexpr int64_t kNoUpperBound = std::numeric_limits<int64_t>::max();

// A decimal number of digits only.
bool ReadNumber(std::string_view text, int64_t* out) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // Signs and blanks are refused above, so the error code is left to tell of numbers the parser
  // cannot hold.
  const args::IntResult r = args::ParseInt(text, 10, 64);
  *out = r.value;
  return r.err == args::IntError::kNone;
}

// Splits at the first dash: "7" becomes 7 to 7, and "-5" fails because nothing stands before the
// dash.
bool ReadRange(std::string_view part, IdRanges::Range* out) {
  const size_t dash = part.find('-');
  if (dash == std::string_view::npos) {
    if (!ReadNumber(part, &out->first)) return false;
    out->last = out->first;
    return true;
  }
  if (!ReadNumber(part.substr(0, dash), &out->first)) return false;
  const std::string_view end = part.substr(dash + 1);
  if (end.empty()) {
    out->last = kNoUpperBound;
    return true;
  }
  return ReadNumber(end, &out->last) && out->last >= out->first;
}

}  // namespace

errors::Error IdRanges::Set(std::string_view text) {
  text_.clear();
  ranges_.clear();
  // Parts gather here first, so an error midway returns with ranges_ still empty.
  std::vector<Range> read;
  std::string_view rest = text;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view part = rest.substr(0, comma);
    Range r{};
    if (!ReadRange(part, &r)) {
      return errors::Error::New("invalid id or range " + encoding::QuoteText(part) +
                                ": expected N, FIRST-LAST or FIRST-");
    }
    read.push_back(r);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::sort(read.begin(), read.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  for (const Range& r : read) {
    // The open end is tested first because adding 1 to it would overflow. 1-5 and 6-9 join into
    // 1-9, since 6 <= 5 + 1; 1-5 and 7-9 stay apart.
    if (!ranges_.empty() && (ranges_.back().last == kNoUpperBound || r.first <= ranges_.back().last + 1)) {
      // The larger end wins: 2-3 after 1-10 must not shorten it.
      ranges_.back().last = std::max(ranges_.back().last, r.last);
    } else {
      ranges_.push_back(r);
    }
  }
  text_ = std::string(text);
  return {};
}

bool IdRanges::Contains(int64_t id) const {
  // The first range that ends at or after id.
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), id, [](const Range& r, int64_t v) { return r.last < v; });
  return it != ranges_.end() && it->first <= id;
}

}  // namespace quarry
