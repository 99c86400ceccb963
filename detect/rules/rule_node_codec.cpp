/*
 * Turns parsed rule documents into a flat string of bytes and back. Encoding walks each tree depth
 * first: a tag byte, then a scalar's text, or the item count and the items of a sequence or map.
 * Decoding recurses the same way over one shared ByteReader, whose position and lasting failure
 * flag carry through every level, so both switches must change together. The first thing that does
 * not fit ends the decoding, and the caller gets no documents.
 */
#include "detect/rules/rule_node_codec.h"

#include <algorithm>

namespace detect {

namespace {

// As deep as the parser's own documents may go (see yaml_file.cpp).
constexpr int kMaxDepth = 2100;
constexpr uint64_t kReserveAtOnce = 256;

void EncodeNode(const RuleNode& node, std::string* out) {
  // The kind takes the low three bits and `plain` is 0x08, so a plain scalar is 2 | 8 = 0x0a. The
  // enum's numeric values are thus part of the stored form.
  out->push_back(static_cast<char>(static_cast<uint8_t>(node.kind) | (node.plain ? 0x08 : 0)));
  switch (node.kind) {
    case RuleNode::Kind::Undefined:
    case RuleNode::Kind::Null:
      return;
    case RuleNode::Kind::Scalar:
      AppendText(out, node.text);
      return;
    case RuleNode::Kind::Sequence:
    case RuleNode::Kind::Map:
      AppendVarint(out, node.items.size());
      for (const RuleNode& item : node.items) EncodeNode(item, out);
      return;
  }
}

bool DecodeNode(ByteReader& in, int depth, RuleNode* node) {
  if (depth > kMaxDepth) return false;
  uint8_t tag = in.Byte();
  if (!in.ok() || (tag & ~0x0f) != 0) return false;
  uint8_t kind = tag & 0x07;
  node->plain = (tag & 0x08) != 0;
  switch (kind) {
    case static_cast<uint8_t>(RuleNode::Kind::Undefined):
    case static_cast<uint8_t>(RuleNode::Kind::Null):
      node->kind = static_cast<RuleNode::Kind>(kind);
      return true;
    case static_cast<uint8_t>(RuleNode::Kind::Scalar):
      node->kind = RuleNode::Kind::Scalar;
      node->text = in.Text();
      return in.ok();
    case static_cast<uint8_t>(RuleNode::Kind::Sequence):
    case static_cast<uint8_t>(RuleNode::Kind::Map): {
      node->kind = static_cast<RuleNode::Kind>(kind);
      uint64_t count = in.Varint();
      // Every item takes a byte at least; a count beyond what is left is
      // damage, not a reason to reserve memory.
      if (!in.ok() || count > in.Remaining()) return false;
      // Keys and values alternate, so an odd count would leave a last key without its value.
      if (node->kind == RuleNode::Kind::Map && count % 2 != 0) return false;
      node->items.clear();
      // Room for the count at once, up to a bound: damaged bytes nested deep
      // must not reserve room at every level for items never there.
      node->items.reserve(std::min<uint64_t>(count, kReserveAtOnce));
      for (uint64_t i = 0; i < count; i++) {
        node->items.emplace_back();
        if (!DecodeNode(in, depth + 1, &node->items.back())) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void AppendVarint(std::string* out, uint64_t v) {
  // Low groups go first, the high bit meaning that more follow: 300 gives 0xac 0x02.
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void AppendText(std::string* out, std::string_view text) {
  AppendVarint(out, text.size());
  out->append(text);
}

void AppendFixed64(std::string* out, uint64_t v) {
  // Low byte first whatever the machine's byte order, as Fixed64 reads it.
  for (int i = 0; i < 8; i++) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t ByteReader::LongVarint() {
  uint64_t v = 0;
  // Ten groups at most, at shifts 0 to 63; bytes that run out, or a tenth group that still says
  // more follow, end in the failure below.
  for (int shift = 0; ok_ && shift < 64; shift += 7) {
    if (at_ >= bytes_.size()) break;
    uint8_t b = static_cast<uint8_t>(bytes_[at_++]);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
  ok_ = false;
  return 0;
}

void EncodeRuleDocuments(const std::vector<RuleNode>& docs, std::string* out) {
  AppendVarint(out, docs.size());
  for (const RuleNode& doc : docs) EncodeNode(doc, out);
}

bool DecodeRuleDocuments(std::string_view bytes, std::vector<RuleNode>* docs) {
  docs->clear();
  ByteReader in(bytes);
  uint64_t count = in.Varint();
  if (!in.ok() || count > bytes.size()) return false;
  docs->resize(count);
  for (RuleNode& doc : *docs) {
    if (!DecodeNode(in, 0, &doc)) {
      docs->clear();
      return false;
    }
  }
  // Bytes left over make the whole input bad, so even documents that decoded are dropped.
  if (!in.AtEnd()) {
    docs->clear();
    return false;
  }
  return true;
}

}  // namespace detect
