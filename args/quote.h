// The double-quoted form of a text used in option complaints: '"' and '\'
// escaped, \a \b \f \n \r \t \v for those controls, \xNN for other control
// bytes and bytes that are not UTF-8, \uXXXX or \UXXXXXXXX for characters
// that do not print (C1 controls, format characters, unusual blanks, private
// use); every other character is kept as written.
#pragma once

#include <string>
#include <string_view>

namespace args {

std::string Quote(std::string_view text);

}  // namespace args
