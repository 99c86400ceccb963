// The monitor tool's version text.
#pragma once

namespace vigil {

inline constexpr const char* kVersion = "Vigil 1.1";
inline constexpr const char* kCopyright = "Copyright (C) 2026 the vigil developers";
// The adjacent literals join into one three-line string without a final newline, so a caller
// wanting one must add it.
inline constexpr const char* kLicence =
    "This program comes with ABSOLUTELY NO WARRANTY.\n"
    "This is free software, and you are welcome to redistribute it\n"
    "under certain conditions.";

}  // namespace vigil
