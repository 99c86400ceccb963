/*
 * Makes each normal form on first request; its view lasts until another Subject on the thread
 * makes the same form.
 */
#include <string>

#include "detect/match/value_test.h"

namespace detect {

std::string_view Subject::Form(uint8_t form) const {
  if (form == kRaw) return raw_;
  if (!(made_ & (1u << form))) {
    thread_local std::string buffers[4];
    Normalize(raw_, form, &buffers[form]);
    forms_[form] = buffers[form];
    made_ |= static_cast<uint8_t>(1u << form);
  }
  return forms_[form];
}

}  // namespace detect
