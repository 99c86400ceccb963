// The interface of an option's value: the parser hands it the text given on
// the command line and asks it for its text form (for the usage listing).
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"

namespace args {

class Value {
 public:
  virtual ~Value() = default;
  // Takes the option's text; an error makes the parser complain.
  virtual errors::Error Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // A boolean value is set by the option's bare name (as if "true" were given)
  // and takes a text only in the "-name=text" form.
  virtual bool IsBool() const { return false; }
};

}  // namespace args
