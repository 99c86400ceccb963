#include "detect/match/case_fold.h"

namespace detect {

void Normalize(std::string_view text, uint8_t form, std::string* out) {
  out->resize(text.size());
  char* o = out->data();
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (form & kOneDash) {
      if (c == '/') {
        o[n++] = '-';
        continue;
      }
      // U+2013, U+2014 and U+2015 are E2 80 93..95 in UTF-8.
      if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80') {
        auto last = static_cast<unsigned char>(text[i + 2]);
        if (last < 0x93 || last > 0x95) {
          o[n++] = c;
          continue;
        }
        o[n++] = '-';
        i += 2;
        continue;
      }
    }
    o[n++] = (form & kFoldCase) ? FoldChar(c) : c;
  }
  out->resize(n);
}

}  // namespace detect
