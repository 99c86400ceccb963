// A correlation's `timespan`: a whole number followed by one lowercase
// letter, s (seconds), m (minutes), h (hours) or d (days), as "90m".
#pragma once

#include <cstdint>
#include <string_view>

#include "errors/error.h"

namespace detect {

// The span in nanoseconds (> 0); an error quotes the text and says why.
errors::Error ParseTimespan(std::string_view text, int64_t* nanos);

}  // namespace detect
