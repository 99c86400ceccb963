// Reading a date and time text with a layout written as a reference time,
// "Mon Jan 2 15:04:05 MST 2006" (the conventional notation: each element of
// the reference time stands for that field). The whole text must follow the
// layout. Elements understood: January, Jan, Monday, Mon, 01, 02, _2, 15, 04,
// 05, 06, 2006, MST, -0700, -07:00, Z0700, Z07:00, and a fraction of a second
// written as a dot and a run of 0s (exactly that many digits) or 9s (one or
// more digits, optional). Everything else in a layout is literal text; a
// blank in the layout matches one or more blanks.
#pragma once

#include <string_view>

#include "dateutil/time.h"
#include "errors/error.h"

namespace dateutil {

struct ParseResult {
  Time time;
  errors::Error err;
};

// Zone rules: no zone in the layout gives UTC; "Z" and "UTC" are UTC; a
// numeric offset gives that offset (named after the local zone when the
// local zone has that offset then); an abbreviation that the local zone uses
// on that date gives the local offset; "GMT+h" gives h hours; any other
// abbreviation keeps its name with offset zero.
ParseResult ParseWithLayout(std::string_view layout, std::string_view text);

}  // namespace dateutil
