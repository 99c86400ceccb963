// The dispatcher of Binary XML records, the trivial records, and the parse
// diagnostics.
#include <array>
#include <mutex>
#include <shared_mutex>

#include "evtx/binxml/binxml.h"
#include "evtx/binxml/chunk_tables.h"
#include "evtx/binxml/values.h"
#include "evtx/core/settings.h"
#include "log/log.h"

namespace evtx {

namespace {

const Element kEmptyElement{Kind::EmptyElement};

const errors::Error& ErrTooDeep() {
  static const errors::Error e = errors::Error::New("Binary XML nested too deeply");
  return e;
}

const errors::Error& ErrTooLarge() {
  static const errors::Error e = errors::Error::New("Binary XML too large to decode");
  return e;
}

// Instances refer to their definitions by offset, and an embedded value's
// descriptor may claim less than its records take, so crafted bytes can make
// the decoder read the same records again and again, each time into new
// records. The memory they take bounds that work: once the arena being
// filled holds more than kMaxArenaBytes (real events need a few hundred
// KiB at most), records are refused until the next decoding run. The size
// is looked at every kArenaCheckInterval records and at every template
// instance, whose value list can be large.
constexpr size_t kMaxArenaBytes = size_t{16} << 20;
constexpr int kArenaCheckInterval = 64;

struct ArenaWatch {
  int active = 0;  // Parse calls in progress on this thread
  int untilCheck = 0;
  const Arena* full = nullptr;
};
thread_local ArenaWatch tArenaWatch;

bool ArenaFull(const ParseContext& ctx, bool checkNow) {
  ArenaWatch& w = tArenaWatch;
  // A new run: the arena found full may have been reset since.
  if (w.active == 0) w.full = nullptr;
  if (ctx.cur == nullptr) return false;
  if (ctx.cur == w.full) return true;
  if (!checkNow && w.active != 0 && --w.untilCheck > 0) return false;
  w.untilCheck = kArenaCheckInterval;
  if (ctx.cur->BytesReserved() <= kMaxArenaBytes) return false;
  w.full = ctx.cur;
  return true;
}

struct ActiveParse {
  ActiveParse() { ++tArenaWatch.active; }
  ~ActiveParse() { --tArenaWatch.active; }
};

// One level deeper for as long as it lives. The nested parser's result is
// then returned as it is made, not copied out of a temporary after the
// level is left: a result stored in parts and read back whole at once is a
// read the processor cannot take from its stores, and waits for them.
struct Deeper {
  explicit Deeper(ParseContext& c) : ctx(c) { ++ctx.depth; }
  ~Deeper() { --ctx.depth; }
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;
  ParseContext& ctx;
};

// The labels of the last four parsed records, oldest first. Labels rather
// than records, so the ring never refers to a record that is gone.
struct LastParsed {
  std::shared_mutex mu;
  std::array<std::string_view, 4> labels{"<nil>", "<nil>", "<nil>", "<nil>"};
};
LastParsed& lastParsedElements() {
  static LastParsed l;
  return l;
}

// A record of one token byte.
template <Kind K>
ParseResult ParseTag(ParseContext& ctx, encoding::MemReader& r) {
  auto* e = ctx.cur->New<Element>(Element{K});
  uint8_t tok;
  errors::Error err = r.Read(tok);
  checkParsingError(err, r, e);
  return {e, err};
}

}  // namespace

errors::Error ErrUnknownToken(uint8_t token) { return errors::Error::New(fmt::format("Unknown Token: 0x{:02x}", token)); }

std::string_view TypeLabel(const Element* e) {
  if (e == nullptr) return "<nil>";
  switch (e->kind) {
    case Kind::EmptyElement: return "evtx.EmptyElement";
    case Kind::BinXMLEOF: return "*evtx.BinXMLEOF";
    case Kind::BinXMLCloseStartElementTag: return "*evtx.BinXMLCloseStartElementTag";
    case Kind::BinXMLCloseEmptyElementTag: return "*evtx.BinXMLCloseEmptyElementTag";
    case Kind::BinXMLEndElementTag: return "*evtx.BinXMLEndElementTag";
    case Kind::ElementStart: return "*evtx.ElementStart";
    case Kind::ValueText: return "*evtx.ValueText";
    case Kind::CharEntityRef: return "*evtx.CharEntityRef";
    case Kind::BinXMLEntityReference: return "*evtx.BinXMLEntityReference";
    case Kind::TemplateInstance: return "*evtx.TemplateInstance";
    case Kind::NormalSubstitution: return "*evtx.NormalSubstitution";
    case Kind::OptionalSubstitution: return "*evtx.OptionalSubstitution";
    case Kind::Fragment: return "*evtx.Fragment";
    case Kind::Value: return ValueLabel(static_cast<const ValueRecord*>(e)->vkind);
    case Kind::CDataSection: return "*evtx.CDataSection";
    case Kind::PITarget: return "*evtx.PITarget";
    case Kind::PIData: return "*evtx.PIData";
  }
  return "<nil>";
}

void UpdateLastElements(const Element* e) {
  if (!DiagnosticsOn()) return;
  auto& l = lastParsedElements();
  std::unique_lock<std::shared_mutex> lock(l.mu);
  l.labels[0] = l.labels[1];
  l.labels[1] = l.labels[2];
  l.labels[2] = l.labels[3];
  l.labels[3] = TypeLabel(e);
}

void DebugReader(encoding::MemReader& r, int64_t before, int64_t after) {
  const int64_t cur = r.Pos();
  const int64_t start = cur < before ? 0 : cur - before;
  r.Seek(start);
  std::string window(static_cast<size_t>(before + after), '\0');
  r.ReadBytes(window.data(), before + after);  // a short read leaves zeros
  std::string text = fmt::format("Relative offset: 0x{:08x}\nLast parsed elements : ", cur);
  {
    auto& l = lastParsedElements();
    std::shared_lock<std::shared_mutex> lock(l.mu);
    for (auto label : l.labels) {
      text += label;
      text += ", ";
    }
  }
  text += '\n';
  for (size_t i = 0; i < window.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(window[i]);
    if (start + static_cast<int64_t>(i) == cur) {
      text += fmt::format(">{:02x}< ", b);
    } else {
      text += fmt::format("{:02x} ", b);
    }
  }
  text += "\nr2 helper:\u00a0";
  for (char ch : window) text += fmt::format("{:02x}", static_cast<uint8_t>(ch));
  Debugf("{}", text);
  r.Seek(cur);
}

void ReportParsing(const errors::Error& err, encoding::MemReader& r, const Element* e) {
  UpdateLastElements(e);
  if (!err) return;
  DontPanicf("{}: parsing {}", err.message(), TypeLabel(e));
  if (DiagnosticsOn()) DebugReader(r, 10, 5);
}

void ReportFullParsing(const errors::Error& err, encoding::MemReader& r, const Element* e, const ChunkTables* c) {
  UpdateLastElements(e);
  if (!err) return;
  const int64_t pos = r.Pos();
  if (c != nullptr) {
    DebugDontPanicf("{}: parsing {} (chunk @ 0x{:08x} reader @ 0x{:08x})", err.message(), TypeLabel(e), c->Offset, pos);
  } else {
    DebugDontPanicf("{}: parsing {} (chunk @ NIL reader @ 0x{:08x})", err.message(), TypeLabel(e), pos);
  }
  if (DiagnosticsOn()) DebugReader(r, 10, 5);
}

namespace {

// What Parse does with the record after a fragment header, without its
// dispatch where that record is, as in nearly every event, a template
// instance.
ParseResult ParseFragmentContent(ParseContext& ctx, encoding::MemReader& r, ChunkTables* c, bool tiFlag) {
  const uint8_t* p = r.Peek(1);
  if (p == nullptr || *p != TokenTemplateInstance) return Parse(ctx, r, c, tiFlag);
  if (ArenaFull(ctx, true)) return {&kEmptyElement, ErrTooLarge()};
  ActiveParse active;
  if (ctx.depth >= ParseContext::kMaxDepth) return {&kEmptyElement, ErrTooDeep()};
  const Deeper deeper(ctx);
  return ParseTemplateInstance(ctx, r, c);
}

ParseResult ParseFragment(ParseContext& ctx, encoding::MemReader& r, ChunkTables* c, bool tiFlag) {
  auto* f = ctx.cur->New<Fragment>();
  f->kind = Kind::Fragment;
  f->Offset = r.Pos();
  errors::Error err = ParseFragmentHeader(r, &f->Header);
  checkFullParsingError(err, r, f, c);

  ParseResult content = ParseFragmentContent(ctx, r, c, tiFlag);
  f->BinXMLElement = content.element;
  checkFullParsingError(content.err, r, f, c);
  if (content.err) return {f, content.err};
  if (content.element == nullptr || content.element->kind != Kind::ElementStart) return {f, {}};

  // Plain content: wrap the run of records up to the end of stream into a
  // template instance without values.
  auto* def = ctx.cur->New<TemplateDefinitionData>();
  def->home = ctx.cur;
  def->Elements.PushBack(*ctx.cur, content.element);
  const Element* last = content.element;
  errors::Error lastErr;
  for (;;) {
    ParseResult next = Parse(ctx, r, c, tiFlag);
    if (next.err) {
      lastErr = next.err;
      last = next.element;
      break;
    }
    def->Elements.PushBack(*ctx.cur, next.element);
    last = next.element;
    if (next.element->kind == Kind::BinXMLEOF) break;
  }
  checkFullParsingError(lastErr, r, last, c);
  auto* ti = ctx.cur->New<TemplateInstance>();
  ti->kind = Kind::TemplateInstance;
  ti->Definition = def;
  f->BinXMLElement = ti;
  return {f, lastErr};
}

// A CDATA section or a part of a processing instruction.
ParseResult ParseXMLOnlyRecord(ParseContext& ctx, encoding::MemReader& r, uint8_t token) {
  if (token == TokenPITarget) {
    auto* t = ctx.cur->New<PITarget>();
    t->kind = Kind::PITarget;
    errors::Error err = ParsePITarget(ctx, r, t);
    checkParsingError(err, r, t);
    return {t, err};
  }
  auto* d = ctx.cur->New<CharacterData>();
  d->kind = token == TokenPIData ? Kind::PIData : Kind::CDataSection;
  errors::Error err = ParseCharacterData(r, d);
  checkParsingError(err, r, d);
  return {d, err};
}

}  // namespace

ParseResult Parse(ParseContext& ctx, encoding::MemReader& r, ChunkTables* c, bool tiFlag) {
  const uint8_t* p = r.Peek(1);
  if (p == nullptr) return {&kEmptyElement, errors::EOFError()};
  const uint8_t token = *p;
  if (ArenaFull(ctx, token == TokenTemplateInstance)) return {&kEmptyElement, ErrTooLarge()};
  ActiveParse active;

  switch (token) {
    case TokenEOF:
      {
        auto* e = ctx.cur->New<Element>(Element{Kind::BinXMLEOF});
        uint8_t b;
        checkParsingError(r.Read(b), r, e);
        return {e, {}};
      }
    case TokenOpenStartElementTag1:
    case TokenOpenStartElementTag2: {
      // Deeper only as the value of an attribute, which real data never is.
      if (ctx.depth >= ParseContext::kMaxDepth) return {&kEmptyElement, ErrTooDeep()};
      auto* e = ctx.cur->New<ElementStart>();
      e->kind = Kind::ElementStart;
      e->IsTemplateInstance = tiFlag;
      errors::Error err = ParseElementStart(ctx, r, e);
      checkFullParsingError(err, r, e, c);
      return {e, err};
    }
    case TokenCloseStartElementTag: return ParseTag<Kind::BinXMLCloseStartElementTag>(ctx, r);
    case TokenCloseEmptyElementTag: return ParseTag<Kind::BinXMLCloseEmptyElementTag>(ctx, r);
    case TokenEndElementTag: return ParseTag<Kind::BinXMLEndElementTag>(ctx, r);
    case TokenValue1:
    case TokenValue2: {
      auto* v = ctx.cur->New<ValueText>();
      v->kind = Kind::ValueText;
      errors::Error err = ParseValueText(r, v);
      checkParsingError(err, r, v);
      return {v, err};
    }
    case TokenCharRef1: {
      auto* v = ctx.cur->New<CharEntityRef>();
      v->kind = Kind::CharEntityRef;
      // Token and code are one 3-byte read: a token without its whole code
      // is a partial read, not an end of data.
      errors::Error err;
      if (r.Remaining() < 3) {
        r.Seek(r.size());
        err = errors::UnexpectedEOFError();
      } else {
        r.Read(v->Token);
        r.Read(v->Value);
      }
      checkParsingError(err, r, v);
      return {v, err};
    }
    case TokenEntityRef1:
    case TokenEntityRef2: {
      auto* v = ctx.cur->New<EntityReference>();
      v->kind = Kind::BinXMLEntityReference;
      errors::Error err = ParseEntityReference(ctx, r, v);
      checkParsingError(err, r, v);
      return {v, err};
    }
    case TokenTemplateInstance: {
      if (ctx.depth >= ParseContext::kMaxDepth) return {&kEmptyElement, ErrTooDeep()};
      const Deeper deeper(ctx);
      return ParseTemplateInstance(ctx, r, c);
    }
    case TokenNormalSubstitution:
    case TokenOptionalSubstitution: {
      auto* s = ctx.cur->New<Substitution>();
      s->kind = token == TokenNormalSubstitution ? Kind::NormalSubstitution : Kind::OptionalSubstitution;
      errors::Error err = r.Read(s->Token);
      if (!err) err = r.Read(s->SubID);
      if (!err) err = r.Read(s->ValType);
      checkParsingError(err, r, s);
      return {s, err};
    }
    case FragmentHeaderToken: {
      if (ctx.depth >= ParseContext::kMaxDepth) return {&kEmptyElement, ErrTooDeep()};
      const Deeper deeper(ctx);
      return ParseFragment(ctx, r, c, tiFlag);
    }
    case TokenCDataSection1:
    case TokenCDataSection2:
    case TokenPITarget:
    case TokenPIData:
      // Only the XML form shows these; for the JSON form they stay unknown.
      if (XMLChosen()) return ParseXMLOnlyRecord(ctx, r, token);
      [[fallthrough]];
    default: {
      errors::Error err = ErrUnknownToken(token);
      DebugDontPanic(err);
      return {&kEmptyElement, err};
    }
  }
}

ParseResult ParseFromFragment(ParseContext& ctx, encoding::MemReader& r, ChunkTables* c, bool tiFlag) {
  const uint8_t* p = r.Peek(1);
  if (p == nullptr || *p != FragmentHeaderToken) return Parse(ctx, r, c, tiFlag);
  // As Parse does for a fragment.
  if (ArenaFull(ctx, false)) return {&kEmptyElement, ErrTooLarge()};
  ActiveParse active;
  if (ctx.depth >= ParseContext::kMaxDepth) return {&kEmptyElement, ErrTooDeep()};
  const Deeper deeper(ctx);
  return ParseFragment(ctx, r, c, tiFlag);
}

}  // namespace evtx
