// The encoding modifiers: a value searched for as it looks once encoded
// (PowerShell's -EncodedCommand is Base64 of UTF-16LE text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "detect/match/modifiers.h"

namespace detect {

std::string Base64(std::string_view bytes);

// The parts of `bytes`' Base64 form that stay the same wherever the bytes
// sit in a longer encoded text: one for each of the three offsets modulo 3,
// without the leading and trailing characters that depend on the bytes
// around them. Parts that come out empty (very short values) are left out.
std::vector<std::string> Base64Offsets(std::string_view bytes);

enum class Utf16Order : uint8_t { Little, Big };
// UTF-8 `text` as UTF-16 code units in the given byte order, after a byte
// order mark when `bom`. A byte that is not valid UTF-8 is taken as the
// code point of its value.
std::string Utf16(std::string_view text, Utf16Order order, bool bom);

// `literal` under each of `encodings` in turn (an item's, as written): the
// texts one of which an encoded value's text holds.
void EncodeAll(const std::vector<Encoding>& encodings, const std::string& literal, std::vector<std::string>* variants);

}  // namespace detect
