/*
 * Stores the time dateutil::Parse returns, even when an error comes with it.
 */
#include "args/datevar.h"

#include "dateutil/dateutil.h"

namespace args {

errors::Error DateVar::Set(std::string_view text) {
  dateutil::ParseResult result = dateutil::Parse(text);
  time_ = std::move(result.time);
  return result.err;
}

}  // namespace args
