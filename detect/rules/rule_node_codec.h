// Rule nodes as bytes and back, for the rule cache: a compact form that a
// reader takes apart with every length checked against what is there.
#pragma once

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
// One node the same way (what the rule cache keeps of a rule's detection).
void EncodeRuleNode(const RuleNode& node, std::string* out);
bool DecodeRuleNode(std::string_view bytes, RuleNode* node);

// The little pieces both the codec and the cache file are made of: a
// number in 7-bit groups, a text as its length and bytes.
void AppendVarint(std::string* out, uint64_t v);
void AppendText(std::string* out, std::string_view text);

// Reads those pieces from a span of bytes; any read past the end, or a
// number too long, makes it fail for good (every read after gives zeros).
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Varint();
  uint8_t Byte();
  uint64_t Fixed64();
  std::string_view Text();
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  size_t Remaining() const { return bytes_.size() - at_; }
  void Fail() { ok_ = false; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

void AppendFixed64(std::string* out, uint64_t v);

}  // namespace detect
