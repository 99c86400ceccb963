// The key under which -source adds an event's file path to its JSON. No
// element or attribute of a well-formed event can bring it ('@' has no place
// in an XML name), and it sorts before the letters that begin the names of
// event elements, so the keys of a line stay in byte order.
#pragma once

#include <string>
#include <string_view>

#include "evtx/map/sable.h"

namespace quarry {

inline constexpr std::string_view kSourceKey = "@source";

// Appends the JSON object `json` with the source key and `path` added as
// its first member.
void AppendWithSource(std::string& out, std::string_view json, std::string_view path);

// Adds the source key to an event about to be forwarded, in its rendered
// text when it has one.
void AddSource(evtx::SableMap& event, std::string_view path);

}  // namespace quarry
