#include "detect/match/case_fold.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace detect {

void Normalize(std::string_view text, uint8_t form, std::string* out) {
  out->resize(text.size());
  char* o = out->data();
  if (!(form & kOneDash)) {
    // Folding is done for every text a case-insensitive substring is
    // searched in: kept fast.
    if (form & kFoldCase) {
      size_t i = 0;
#if defined(__SSE2__)
      // Sixteen bytes at a time: 'A'..'Z' get the 0x20 bit (bytes from 0x80
      // up are negative as signed and never in the range).
      const __m128i below = _mm_set1_epi8('A' - 1), above = _mm_set1_epi8('Z' + 1), bit = _mm_set1_epi8(0x20);
      for (; i + 16 <= text.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_or_si128(v, _mm_and_si128(upper, bit)));
      }
#endif
      for (; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        o[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
      }
    } else {
      text.copy(o, text.size());
    }
    return;
  }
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
