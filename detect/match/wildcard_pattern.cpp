/*
 * Builds patterns from rule text or plain bytes and turns them into tests. ParseWildcards and
 * LiteralPattern add their pieces through Append, which leaves no empty literal and no two
 * literals or runs side by side, so CompilePattern can pick a test from the number and kinds of
 * pieces alone. CompilePattern first puts the literals in the normal form, then gives the simple
 * shapes to LiteralTest and the rest to GlobTest. Leading and trailing runs have to be added
 * before that step, since a built test keeps its own pieces.
 */
#include "detect/match/wildcard_pattern.h"

#include <string.h>

#include <utility>

namespace detect {

namespace {

using Kind = PatternPiece::Kind;

void Append(Pattern* p, Kind kind, std::string_view text = {}) {
  if (kind == Kind::Literal) {
    if (text.empty()) return;
    if (!p->empty() && p->back().kind == Kind::Literal) {
      p->back().text.append(text);
      return;
    }
  } else if (kind == Kind::AnyRun && !p->empty() && p->back().kind == Kind::AnyRun) {
    return;  // `**` is `*`
  }
  p->push_back(PatternPiece{kind, std::string(text)});
}

// Literal-only shapes: the great majority of rule values.
class LiteralTest final : public ValueTest {
 public:
  enum class Shape : uint8_t { Whole, Prefix, Suffix, Substring };
  LiteralTest(Shape shape, std::string literal, uint8_t form)
      : shape_(shape), form_(form), literal_(std::move(literal)) {}

  bool Test(const Subject& subject) const override {
    const size_t n = literal_.size();
    // Case folding alone is done while comparing, which spares writing the
    // folded text for anchored compares.
    if (form_ == kFoldCase && shape_ != Shape::Substring) {
      // The literal was folded in CompilePattern, so only the text still needs folding. The size
      // checks come first: with a text shorter than the literal, `t.size() - n` would wrap and
      // substr would throw.
      std::string_view t = subject.raw();
      switch (shape_) {
        case Shape::Whole: return EqualFolded(t, literal_);
        case Shape::Prefix: return t.size() >= n && EqualFolded(t.substr(0, n), literal_);
        default: return t.size() >= n && EqualFolded(t.substr(t.size() - n), literal_);
      }
    }
    std::string_view t = subject.Form(form_);
    switch (shape_) {
      case Shape::Whole: return t == literal_;
      case Shape::Prefix: return t.size() >= n && memcmp(t.data(), literal_.data(), n) == 0;
      case Shape::Suffix: return t.size() >= n && memcmp(t.data() + t.size() - n, literal_.data(), n) == 0;
      case Shape::Substring:
        // An empty literal is how CompilePattern writes a lone `*`: it holds for every text, the
        // empty one too.
        return n == 0 || (t.size() >= n && memmem(t.data(), t.size(), literal_.data(), n) != nullptr);
    }
    return false;
  }

  bool SubstringLiteral(std::string_view* literal, uint8_t* form) const override {
    // An empty literal matches everything and gives a joint search nothing to look for, so it
    // stays with Test. The view handed out points into this object and is good only while the test
    // lives.
    if (shape_ != Shape::Substring || literal_.empty()) return false;
    *literal = literal_;
    *form = form_;
    return true;
  }

 private:
  Shape shape_;
  uint8_t form_;
  std::string literal_;
};

// `pos` must be inside the text. For the bytes C3 A9 at `pos` the result is 2; a character cut off
// by the end of the text counts as the bytes that are left.
size_t CharLength(std::string_view t, size_t pos) {
  size_t end = pos + 1;
  while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
  return end - pos;
}

// Any other pattern: the pieces between run wildcards ("segments") are
// placed leftmost one after the other, which decides a pattern of this
// kind. `?` takes one UTF-8 character: a byte and the continuation bytes
// after it (so a stray continuation byte is a character too); a run may
// end anywhere, which on valid UTF-8 changes nothing.
class GlobTest final : public ValueTest {
 public:
  // Runs are not stored: between segments one is implied, and at the two ends a flag remembers it.
  // So `*a?*b` becomes the segments [a ?] and [b] with only leadingRun_ set.
  GlobTest(Pattern pattern, uint8_t form) : form_(form) {
    leadingRun_ = !pattern.empty() && pattern.front().kind == Kind::AnyRun;
    trailingRun_ = !pattern.empty() && pattern.back().kind == Kind::AnyRun;
    Segment seg;
    for (auto& piece : pattern) {
      if (piece.kind == Kind::AnyRun) {
        if (!seg.empty()) segments_.push_back(std::move(seg));
        // A moved-from vector has no promised content, so it is cleared before it gathers the next
        // segment.
        seg.clear();
      } else {
        seg.push_back(std::move(piece));
      }
    }
    if (!seg.empty()) segments_.push_back(std::move(seg));
  }

  // Taking the leftmost place for each middle segment is enough, as an earlier end leaves more
  // text for those after it. For `a?c*d` on "abcxd", the first segment ends at 3, then [d] is
  // tried at 3 and fits at 4, ending at 5, the text's size.
  bool Test(const Subject& subject) const override {
    std::string_view t = subject.Form(form_);
    size_t first = 0, last = segments_.size();
    size_t pos = 0;
    if (!leadingRun_) {
      if (last == 0) return t.empty();
      pos = MatchAt(segments_[0], t, 0);
      if (pos == std::string_view::npos) return false;
      first = 1;
      // With no run at all the one segment has to cover the whole text: `a?c` ends at 3 in "abcd"
      // and fails.
      if (last == 1 && !trailingRun_) return pos == t.size();
    }
    const bool lastAnchored = !trailingRun_ && last > first;
    const size_t middleEnd = lastAnchored ? last - 1 : last;
    for (size_t i = first; i < middleEnd; ++i) {
      pos = FindLeftmost(segments_[i], t, pos);
      if (pos == std::string_view::npos) return false;
    }
    if (!lastAnchored) return true;
    // The last segment must end exactly at the end of the text. Its start cannot be worked out
    // from its length, because `?` takes a varying number of bytes, so each start from `pos` on is
    // tried.
    for (size_t p = pos; p <= t.size(); ++p) {
      if (MatchAt(segments_[last - 1], t, p) == t.size()) return true;
    }
    return false;
  }

 private:
  using Segment = std::vector<PatternPiece>;

  // The end of the segment placed at `pos`, or npos.
  static size_t MatchAt(const Segment& seg, std::string_view t, size_t pos) {
    for (const auto& piece : seg) {
      if (piece.kind == Kind::Literal) {
        // `pos` never passes the end of the text, so the subtraction cannot wrap: callers start
        // within it, and both kinds of piece check before they advance.
        if (t.size() - pos < piece.text.size() || memcmp(t.data() + pos, piece.text.data(), piece.text.size()) != 0)
          return std::string_view::npos;
        pos += piece.text.size();
      } else {
        if (pos >= t.size()) return std::string_view::npos;
        pos += CharLength(t, pos);
      }
    }
    return pos;
  }

  // The end of the leftmost placement at or after `from`, or npos.
  static size_t FindLeftmost(const Segment& seg, std::string_view t, size_t from) {
    // A segment that begins with a literal can only start where that literal is, so memmem jumps
    // from one occurrence to the next; one that begins with `?` is tried at every byte.
    const std::string* head = seg.front().kind == Kind::Literal ? &seg.front().text : nullptr;
    for (size_t p = from; p <= t.size(); ++p) {
      if (head) {
        const void* hit = memmem(t.data() + p, t.size() - p, head->data(), head->size());
        if (!hit) return std::string_view::npos;
        p = static_cast<const char*>(hit) - t.data();
      }
      size_t end = MatchAt(seg, t, p);
      if (end != std::string_view::npos) return end;
    }
    return std::string_view::npos;
  }

  uint8_t form_;
  bool leadingRun_ = false, trailingRun_ = false;
  std::vector<Segment> segments_;
};

}  // namespace

Pattern ParseWildcards(std::string_view value) {
  Pattern p;
  std::string lit;
  auto flush = [&] {
    Append(&p, Kind::Literal, lit);
    lit.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      // A backslash at the very end sees '\0' here and is kept as a plain backslash.
      char next = i + 1 < value.size() ? value[i + 1] : '\0';
      if (next == '*' || next == '?' || next == '\\') {
        lit.push_back(next);
        // Skips the escaped character, so that it is not read again as a wildcard or as a new
        // escape: `\\*` is one backslash followed by a run.
        ++i;
      } else {
        lit.push_back('\\');
      }
    } else if (c == '*' || c == '?') {
      flush();
      Append(&p, c == '*' ? Kind::AnyRun : Kind::AnyChar);
    } else {
      lit.push_back(c);
    }
  }
  flush();
  return p;
}

Pattern LiteralPattern(std::string_view bytes) {
  Pattern p;
  Append(&p, Kind::Literal, bytes);
  return p;
}

// An empty pattern counts as literal, with empty text. On false, `text` holds just the bytes
// before the first wildcard.
bool IsLiteral(const Pattern& pattern, std::string* text) {
  text->clear();
  for (const auto& piece : pattern) {
    if (piece.kind != Kind::Literal) return false;
    text->append(piece.text);
  }
  return true;
}

// Append works only at the back, so the check for a run already there is repeated here. An empty
// pattern given both a leading and a trailing run ends up as a single `*`.
void AddLeadingRun(Pattern* pattern) {
  if (pattern->empty() || pattern->front().kind != Kind::AnyRun)
    pattern->insert(pattern->begin(), PatternPiece{Kind::AnyRun, {}});
}

void AddTrailingRun(Pattern* pattern) { Append(pattern, Kind::AnyRun); }

std::unique_ptr<ValueTest> CompilePattern(Pattern pattern, uint8_t form) {
  for (auto& piece : pattern) {
    // Normalize reads from a copy, since its output goes into the same string.
    if (piece.kind == Kind::Literal) Normalize(std::string(piece.text), form, &piece.text);
  }
  auto is = [&](size_t i, Kind k) { return pattern[i].kind == k; };
  using Shape = LiteralTest::Shape;
  const size_t n = pattern.size();
  // An empty pattern matches only an empty text, unlike the lone `*` below.
  if (n == 0) return std::make_unique<LiteralTest>(Shape::Whole, "", form);
  if (n == 1 && is(0, Kind::Literal)) return std::make_unique<LiteralTest>(Shape::Whole, pattern[0].text, form);
  if (n == 1 && is(0, Kind::AnyRun)) return std::make_unique<LiteralTest>(Shape::Substring, "", form);
  if (n == 2 && is(0, Kind::Literal) && is(1, Kind::AnyRun))
    return std::make_unique<LiteralTest>(Shape::Prefix, pattern[0].text, form);
  if (n == 2 && is(0, Kind::AnyRun) && is(1, Kind::Literal))
    return std::make_unique<LiteralTest>(Shape::Suffix, pattern[1].text, form);
  if (n == 3 && is(0, Kind::AnyRun) && is(1, Kind::Literal) && is(2, Kind::AnyRun))
    return std::make_unique<LiteralTest>(Shape::Substring, pattern[1].text, form);
  return std::make_unique<GlobTest>(std::move(pattern), form);
}

}  // namespace detect
