// Double-quoted text with escapes for unprintable bytes, the form the "%q"
// placeholder of the system's messages writes (the 8 bytes "ElfFile\0" come
// out as "ElfFile\x00", quotes included).
#pragma once

#include <string>
#include <string_view>

namespace encoding {

// Quotes `bytes`: \" and \\ escaped; \a \b \f \n \r \t \v; other control
// bytes and bytes that are not valid UTF-8 as \xNN; printable non-ASCII
// characters as they are; unprintable ones as \uNNNN or \UNNNNNNNN.
// Hexadecimal digits are lower case.
std::string QuoteText(std::string_view bytes);

}  // namespace encoding
