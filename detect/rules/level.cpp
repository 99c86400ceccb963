/*
 * Converts between level names and Level values through one shared table, indexed by the enum's
 * number.
 */
#include "detect/rules/rule_set.h"

namespace detect {

namespace {
// The order matters: a name's position is cast straight to Level, so "medium" becomes the value 2.
constexpr std::string_view kLevelNames[] = {"informational", "low", "medium", "high", "critical"};
}

bool ParseLevel(std::string_view text, Level* out) {
  for (size_t i = 0; i < std::size(kLevelNames); i++) {
    if (text == kLevelNames[i]) {
      *out = static_cast<Level>(i);
      return true;
    }
  }
  return false;
}

std::string_view LevelName(Level level) {
  auto i = static_cast<size_t>(level);
  return i < std::size(kLevelNames) ? kLevelNames[i] : std::string_view("unknown");
}

}  // namespace detect
