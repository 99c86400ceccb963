// Rule nodes as bytes and back, for the rule cache: a compact form that a
// reader takes apart with every length checked against what is there.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "detect/rules/rule_node.h"

namespace detect {

// Appends the documents to `out`.
void EncodeRuleDocuments(const std::vector<RuleNode>& docs, std::string* out);
// The documents `bytes` hold; false (and no documents) when they are not
// exactly what EncodeRuleDocuments writes.
bool DecodeRuleDocuments(std::string_view bytes, std::vector<RuleNode>* docs);

// The little pieces both the codec and the cache file are made of: a
// number in 7-bit groups, a text as its length and bytes.
void AppendVarint(std::string* out, uint64_t v);
void AppendText(std::string* out, std::string_view text);

// Reads those pieces from a span of bytes; any read past the end, or a
// number too long, makes it fail for good (every read after gives zeros).
// (Inline: a warm load reads a few hundred thousand of them.)
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Varint() {
    if (ok_ && at_ < bytes_.size()) {
      const uint8_t b = static_cast<uint8_t>(bytes_[at_]);
      if ((b & 0x80) == 0) {
        at_++;
        return b;
      }
    }
    return LongVarint();
  }
  uint8_t Byte() {
    if (!ok_ || at_ >= bytes_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint8_t>(bytes_[at_++]);
  }
  uint64_t Fixed64() {
    if (!ok_ || bytes_.size() - at_ < 8) {
      ok_ = false;
      return 0;
    }
    uint64_t v;
    std::memcpy(&v, bytes_.data() + at_, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    at_ += 8;
    return v;
  }
  std::string_view Text() {
    const uint64_t n = Varint();
    if (!ok_ || n > bytes_.size() - at_) {
      ok_ = false;
      return {};
    }
    std::string_view out(bytes_.data() + at_, n);
    at_ += n;
    return out;
  }
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  size_t Remaining() const { return bytes_.size() - at_; }
  void Fail() { ok_ = false; }

 private:
  uint64_t LongVarint();
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

void AppendFixed64(std::string* out, uint64_t v);

}  // namespace detect
