/*
 * Turns a literal into the byte strings it appears as once encoded. EncodeAll feeds each encoding
 * the output of the one before, so the order of the modifiers decides the result, and a
 * Base64Offset step can turn one variant into up to three. Texts are handled as counted bytes, so
 * the zero bytes of UTF-16 pass into Base64 intact.
 */
#include "detect/match/encodings.h"

namespace detect {

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  size_t rest = bytes.size() - i;
  // One byte left over gives two characters and "==", two give three characters and "=".
  if (rest > 0) {
    uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::vector<std::string> Base64Offsets(std::string_view bytes) {
  // With `shift` bytes before the value, the first characters carry bits of
  // those bytes: one whole and one shared for a shift of 1, two whole and
  // one shared for 2. At the end, a last group of one or two bytes has its
  // last character shared with whatever follows, and padding.
  static constexpr size_t kLead[3] = {0, 2, 3};
  // Indexed by the padded length modulo 3: a last group of one byte drops its shared character and
  // "==", one of two bytes drops its shared character and "=". For "ab" the three shifts give
  // "YW", "Fi" and "hY".
  static constexpr size_t kTail[3] = {0, 3, 2};
  std::vector<std::string> parts;
  for (size_t shift = 0; shift < 3; ++shift) {
    std::string data(shift, '\0');
    data.append(bytes);
    std::string enc = Base64(data);
    size_t lead = kLead[shift], tail = kTail[data.size() % 3];
    // Besides skipping empty parts, this keeps the unsigned subtraction below from wrapping. An
    // empty value yields no part at all.
    if (enc.size() <= lead + tail) continue;
    parts.push_back(enc.substr(lead, enc.size() - lead - tail));
  }
  return parts;
}

namespace {

// The code point at `*i`, advancing past it.
uint32_t NextCodePoint(std::string_view t, size_t* i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
  uint32_t c = b(*i);
  // A length of 0 marks a byte that cannot start a sequence, such as a stray continuation byte.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len <= 1 || *i + len > t.size()) {
    ++*i;
    return c;
  }
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    // A broken sequence uses up its first byte only, so the bytes after it are decoded afresh and
    // none is lost.
    if ((b(*i + k) & 0xC0) != 0x80) {
      ++*i;
      return c;
    }
    cp = (cp << 6) | (b(*i + k) & 0x3F);
  }
  *i += len;
  return cp;
}

}  // namespace

std::string Utf16(std::string_view text, Utf16Order order, bool bom) {
  std::string out;
  auto unit = [&](uint32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (order == Utf16Order::Little) {
      out.push_back(lo);
      out.push_back(hi);
    } else {
      out.push_back(hi);
      out.push_back(lo);
    }
  };
  if (bom) unit(0xFEFF);
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = NextCodePoint(text, &i);
    if (cp >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which becomes D83D and
      // DE00.
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

void EncodeAll(const std::vector<Encoding>& encodings, const std::string& literal, std::vector<std::string>* variants) {
  *variants = {literal};
  for (Encoding e : encodings) {
    // The results go to a separate list because `variants` is still being read; it then replaces
    // that list as the input of the next encoding.
    std::vector<std::string> next;
    for (const std::string& v : *variants) {
      switch (e) {
        case Encoding::Base64: next.push_back(Base64(v)); break;
        case Encoding::Base64Offset: {
          auto parts = Base64Offsets(v);
          next.insert(next.end(), parts.begin(), parts.end());
          break;
        }
        case Encoding::Utf16Le: next.push_back(Utf16(v, Utf16Order::Little, false)); break;
        case Encoding::Utf16Be: next.push_back(Utf16(v, Utf16Order::Big, false)); break;
        case Encoding::Utf16Bom: next.push_back(Utf16(v, Utf16Order::Little, true)); break;
      }
    }
    *variants = std::move(next);
  }
}

}  // namespace detect
