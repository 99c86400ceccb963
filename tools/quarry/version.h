#pragma once

namespace quarry {

inline constexpr const char* kVersion = "v1.2.4";
inline constexpr const char* kCopyright = "Copyright (C) 2026 the quarry developers";
// The adjacent literals join into one string, with no newline at its end.
inline constexpr const char* kLicence =
    "This program comes with ABSOLUTELY NO WARRANTY.\n"
    "This is free software, and you are welcome to redistribute it\n"
    "under certain conditions.";

}  // namespace quarry
