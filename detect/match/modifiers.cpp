/*
 * Turns the modifier names of one item into a ModifierSet. ParseModifiers reads the names in
 * order, looking up encodings and kinds in two tables. Two anchors or two kinds that clash are
 * caught as they are read; the other combinations are checked after the loop, so the order written
 * does not matter to them. The result is stored in out only at the end, so an error leaves out
 * unchanged.
 */
#include "detect/match/modifiers.h"

#include <string_view>

#include "detect/match/regex.h"

namespace detect {

namespace {

errors::Error Conflict(std::string_view a, std::string_view b) {
  return errors::Error::New("modifier " + std::string(a) + " cannot be combined with " + std::string(b));
}

struct KindName {
  std::string_view name;
  ModifierSet::Kind kind;
  // Has a meaning for Kind::Numeric only; the other rows hold Less as a filler.
  NumericOp op;
};
constexpr KindName kKinds[] = {
    {"re", ModifierSet::Kind::Regex, NumericOp::Less},
    {"cidr", ModifierSet::Kind::Cidr, NumericOp::Less},
    {"exists", ModifierSet::Kind::Exists, NumericOp::Less},
    {"fieldref", ModifierSet::Kind::FieldRef, NumericOp::Less},
    {"lt", ModifierSet::Kind::Numeric, NumericOp::Less},
    {"lte", ModifierSet::Kind::Numeric, NumericOp::LessOrEqual},
    {"gt", ModifierSet::Kind::Numeric, NumericOp::Greater},
    {"gte", ModifierSet::Kind::Numeric, NumericOp::GreaterOrEqual},
};

struct EncodingName {
  std::string_view name;
  Encoding encoding;
};
constexpr EncodingName kEncodings[] = {
    {"base64", Encoding::Base64},   {"base64offset", Encoding::Base64Offset}, {"utf16le", Encoding::Utf16Le},
    {"wide", Encoding::Utf16Le},    {"utf16be", Encoding::Utf16Be},           {"utf16", Encoding::Utf16Bom},
};

}  // namespace

errors::Error ParseModifiers(const std::vector<std::string>& modifiers, ModifierSet* out) {
  ModifierSet m;
  bool typed = false;
  // Views a name in kEncodings, not the caller's text. The first encoding read is the one that
  // errors name.
  std::string_view encodingName;
  for (const std::string& name : modifiers) {
    if (name == "contains" || name == "startswith" || name == "endswith") {
      auto anchor = name == "contains"     ? ModifierSet::Anchor::Contains
                    : name == "startswith" ? ModifierSet::Anchor::StartsWith
                                           : ModifierSet::Anchor::EndsWith;
      // Repeating the same anchor is accepted, while contains with endswith is an error.
      if (m.anchor != ModifierSet::Anchor::Whole && m.anchor != anchor) return Conflict(name, m.anchorName);
      m.anchor = anchor;
      m.anchorName = name;
      continue;
    }
    if (name == "all") {
      m.all = true;
      continue;
    }
    if (name == "cased") {
      m.cased = true;
      continue;
    }
    if (name == "neq") {
      m.neq = true;
      continue;
    }
    if (name == "windash") {
      m.windash = true;
      continue;
    }
    // The sub-modifiers of `re`, after it.
    if (m.kind == ModifierSet::Kind::Regex && (name == "i" || name == "m" || name == "s")) {
      // Reached only once re has been read: in re|i the i sets a flag, in i|re it is an
      // unsupported modifier.
      m.regexFlags |= name == "i" ? kRegexIgnoreCase : name == "m" ? kRegexMultiLine : kRegexDotAll;
      continue;
    }
    bool known = false;
    for (const auto& e : kEncodings) {
      if (name == e.name) {
        m.encodings.push_back(e.encoding);
        if (encodingName.empty()) encodingName = e.name;
        known = true;
      }
    }
    if (known) continue;
    for (const auto& k : kKinds) {
      if (name != k.name) continue;
      // The same kind twice is refused as well, since typed only says that one came before: lt|gt
      // and re|re both fail.
      if (typed) return Conflict(name, m.kindName);
      typed = true;
      m.kind = k.kind;
      m.kindName = name;
      m.numeric = k.op;
      known = true;
    }
    if (!known) return errors::Error::New("unsupported modifier " + name);
  }
  // Only patterns are encoded, anchored or given windash's dashes; a field
  // reference may be anchored.
  if (m.kind != ModifierSet::Kind::Pattern) {
    // So contains|fieldref passes, and contains|re does not.
    if (m.anchor != ModifierSet::Anchor::Whole && m.kind != ModifierSet::Kind::FieldRef)
      return Conflict(m.anchorName, m.kindName);
    if (m.windash) return Conflict("windash", m.kindName);
    // A field reference is not exempt from this check or the one before it.
    if (!m.encodings.empty()) return Conflict(encodingName, m.kindName);
  }
  if (m.windash && !m.encodings.empty()) return Conflict("windash", encodingName);
  // One conflict is named even if several apply: exists|all|cased reports all.
  if (m.kind == ModifierSet::Kind::Exists && (m.all || m.neq || m.cased))
    return Conflict("exists", m.all ? "all" : m.neq ? "neq" : "cased");
  *out = std::move(m);
  return {};
}

}  // namespace detect
