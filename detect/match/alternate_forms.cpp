/*
 * Builds a value's second spelling in the caller's buffer, trying the hex form first and then the
 * GUID form. The returned view points into `buf`, so it must not outlive it; an empty view means
 * there is no second spelling.
 */
#include "detect/match/alternate_forms.h"

#include <string.h>

namespace detect {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsBareGuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !IsHex(t[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view AlternateForm(std::string_view text, char (&buf)[kAlternateFormMax]) {
  if (text.size() > 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] == '0' &&
      text.size() <= kAlternateFormMax) {
    size_t i = 2;
    for (size_t j = 2; j < text.size(); ++j) {
      if (!IsHex(text[j])) return {};
    }
    while (i + 1 < text.size() && text[i] == '0') ++i;
    // The scan stops at the last digit at the latest, so "0x0000" gives "0x0"; "0x000003e7" stops
    // at i = 7 and gives "0x3e7".
    buf[0] = '0';
    buf[1] = text[1];
    memcpy(buf + 2, text.data() + i, text.size() - i);
    return std::string_view(buf, 2 + text.size() - i);
  }
  if (IsBareGuid(text)) {
    buf[0] = '{';
    memcpy(buf + 1, text.data(), text.size());
    buf[text.size() + 1] = '}';
    return std::string_view(buf, text.size() + 2);
  }
  return {};
}

}  // namespace detect
