// The programs print some values otherwise than Windows writes them, and
// rules are written against Windows' form: hex numbers zero-padded
// ("0x000003e7" where Windows writes "0x3e7") and GUIDs without braces.
// Such a value is tried in both forms; a match in either counts.
#pragma once

#include <string_view>

namespace detect {

// Room for the other form of any value that has one.
constexpr size_t kAlternateFormMax = 40;

// The other form of `text` written into `buf`, or empty when it has none:
// a zero-padded hex number without its leading zeros ("0x0" for zero), a
// bare GUID (8-4-4-4-12 hex digits) in braces.
std::string_view AlternateForm(std::string_view text, char (&buf)[kAlternateFormMax]);

// `fn(text)`, then `fn` of the other form if there is one: true as soon as
// one call is.
template <typename Fn>
bool AnyForm(std::string_view text, Fn&& fn) {
  if (fn(text)) return true;
  char buf[kAlternateFormMax];
  std::string_view other = AlternateForm(text, buf);
  return !other.empty() && fn(other);
}

}  // namespace detect
