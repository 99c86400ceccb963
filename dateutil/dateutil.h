// Reading a date and time typed by a person without being told its format.
// A fixed, ordered list of known forms pairs a recognising pattern (searched
// anywhere in the text) with the exact layout that then reads the whole
// text; the first form whose pattern is found decides the outcome.
#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "dateutil/layout.h"
#include "dateutil/time.h"
#include "errors/error.h"

namespace dateutil {

// One known date form.
struct DateString {
  std::regex Regexp;   // recognises the form somewhere in a text
  std::string Layout;  // reads the whole text once recognised

  // Whether the pattern is found anywhere in the text.
  bool Match(std::string_view text) const;
  // Reads the text with the layout.
  ParseResult Parse(std::string_view text) const;
};

// Compiles the pattern (ECMAScript syntax); a pattern that does not compile
// ends the process, since the forms are fixed at build time.
DateString NewDateString(const std::string& pattern, std::string layout);

// The known forms, each by its name.
const DateString& ANSIC();
const DateString& UnixDate();
const DateString& RubyDate();
const DateString& RFC822();
const DateString& RFC822Z();
const DateString& RFC850();
const DateString& RFC1123();
const DateString& RFC1123Z();
const DateString& RFC3339();
const DateString& RFC3339Nano();

// All of them in the order they are tried. Built on first use, read-only
// afterwards, safe to use from any thread.
const std::vector<DateString>& allDateStrings();

// The error of a text that no known form recognises.
struct UnknownDateFormatError {
  std::string DateStr;

  std::string Message() const { return "Unknown date format: " + DateStr; }
  errors::Error ToError() const { return errors::Error::New(Message()); }
};

// Reads `text` with the first known form whose pattern it contains. A form
// that recognises the text but cannot read it ends the search with its
// reading error; when no form recognises it, the error is an
// UnknownDateFormatError. On error the time is the zero time.
ParseResult Parse(std::string_view text);

}  // namespace dateutil
