// Double-quoting of a text inside time and duration error messages: '"' and
// '\' get a backslash, and every byte outside printable ASCII is written as
// \xNN, so a message stays one clean line whatever the user typed.
#pragma once

#include <string>
#include <string_view>

namespace dateutil {

std::string Quote(std::string_view text);

}  // namespace dateutil
