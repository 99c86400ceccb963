/*
 * Renders a time span for the logs, cut to whole milliseconds, and from a minute up to whole
 * seconds: 90500 ms gives "1m30s".
 */
#include "output/limits.h"

#include <fmt/format.h>

namespace output {

std::string FormatSpan(nanoseconds span) {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(span).count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms < 60000) return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}s", ms / 1000.0);
  const int64_t s = ms / 1000;
  if (s < 3600) return fmt::format("{}m{}s", s / 60, s % 60);
  return fmt::format("{}h{}m{}s", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace output
