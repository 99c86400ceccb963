#include "evtx/render/csv_writer.h"

#include <cstring>

#include "evtx/core/utctime.h"
#include "evtx/core/utf16.h"
#include "evtx/render/convert.h"
#include "evtx/render/render_plan.h"
#include "evtx/render/value_json.h"

namespace evtx {

const CSVLayout* WorkerCSV = nullptr;

namespace {

using json::JsonOut;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes of a field that stand as they are and leave it unquoted.
struct CSVPlainTable {
  bool plain[256];
  constexpr CSVPlainTable() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<unsigned char>('"')] = false;
    plain[static_cast<unsigned char>(',')] = false;
  }
};
constexpr CSVPlainTable kCSVPlain;

// The text of an element that is not a text, before the field's escaping:
// a date as the JSON writes it, a list, a map or bytes as their JSON text
// (bytes, a JSON string of base64 that needs no escapes, without its
// quotes), a null or an absent list as nothing. Made in `scratch`.
std::string_view OtherElementText(const SableElement& e, std::string& scratch) {
  scratch.clear();
  switch (e.kind()) {
    case SableKind::Null: return {};
    case SableKind::Text: return e.text();
    case SableKind::Time: {
      scratch.resize(kRFC3339NanoMaxBytes);
      scratch.resize(static_cast<size_t>(WriteRFC3339Nano(scratch.data(), e.time()) - scratch.data()));
      return scratch;
    }
    default: break;
  }
  AppendJSON(scratch, e);
  std::string_view text = scratch;
  if (text == "null") return {};
  if (e.kind() == SableKind::Bytes && text.size() >= 2) text = text.substr(1, text.size() - 2);
  return text;
}

// Appends `text` to `out` as field text: quotes doubled, bytes that begin
// no valid sequence replaced; *special is set when the field needs quotes.
template <class Sink>
void EscapeInto(Sink&& put, std::string_view text, bool* special) {
  size_t from = 0;  // start of the run not yet written
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == ',' || c == '\r' || c == '\n') {
        *special = true;
      } else if (c == '"') {
        *special = true;
        // The quote goes with the run; its double after it.
        put(text.substr(from, i + 1 - from));
        put("\"");
        from = i + 1;
      }
      ++i;
      continue;
    }
    const size_t len = ValidUTF8SequenceLength(text.substr(i));
    if (len > 0) {
      i += len;
      continue;
    }
    put(text.substr(from, i - from));
    put(kReplacement);
    from = ++i;
  }
  put(text.substr(from));
}

}  // namespace

void CSVOut::BeginField() {
  if (!first_) out_.Put(',');
  first_ = false;
  fieldStart_ = out_.Length();
  quoted_ = false;
}

void CSVOut::Put(std::string_view text) {
  EscapeInto([this](std::string_view s) { out_.Put(s); }, text, &quoted_);
}

void CSVOut::PutElement(const SableElement* e) {
  if (e == nullptr) return;
  if (e->IsText()) return Put(e->text());
  thread_local std::string scratch;
  Put(OtherElementText(*e, scratch));
}

void CSVOut::EndField() {
  if (!quoted_) return;
  // The opening quote goes in front of what the field wrote.
  const size_t end = out_.Length();
  char* base = out_.Room(2) - end;
  std::memmove(base + fieldStart_ + 1, base + fieldStart_, end - fieldStart_);
  base[fieldStart_] = '"';
  base[end + 1] = '"';
  out_.Commit(base + end + 2);
}

void CSVOut::PutUTF16(const uint8_t* p, size_t n) {
  n = TrimTrailingZeroUnits(p, n);
  // Four bytes a unit at most: a doubled quote, or a character of the
  // basic plane in UTF-8 (a pair of units makes four bytes).
  char* o = out_.Room(4 * n);
  const auto& plain = kCSVPlain.plain;
  for (size_t i = 0; i < n; ++i) {
    CopyPlainASCIIRun(p, n, plain, &i, &o);
    if (i >= n) break;
    uint32_t c = UnitAt(p, i);
    if (c < 0x80) {
      if (c == '"') {
        quoted_ = true;
        *o++ = '"';
      } else if (c == ',' || c == '\r' || c == '\n') {
        quoted_ = true;
      }
      *o++ = static_cast<char>(c);
      continue;
    }
    o = PutUTF8(o, CodePointAt(p, n, &i));
  }
  out_.Commit(o);
}

void CSVOut::PutValue(const ValueRecord& v) {
  switch (v.vkind) {
    case ValueKind::ValueNull: return;
    case ValueKind::ValueString:
      if (v.len) PutUTF16(v.data, v.len);
      return;
    case ValueKind::ValueUInt8:
    case ValueKind::ValueUInt16:
    case ValueKind::ValueUInt32:
    case ValueKind::ValueUInt64: out_.Commit(WriteUnsigned(out_.Room(20), v.u)); return;
    // Texts of digits, letters and dashes: as in JSON, where they need no
    // escapes either.
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    case ValueKind::ValueInt64:
    case ValueKind::ValueHexInt32:
    case ValueKind::ValueHexInt64:
    case ValueKind::ValueGUID:
    case ValueKind::ValueSID:
    case ValueKind::ValueBinary: PutOtherValueText(out_, v); return;
    case ValueKind::ValueFileTime:
    case ValueKind::ValueSysTime: {
      const UTCTime t = v.vkind == ValueKind::ValueFileTime ? FileTimeToTime(static_cast<int64_t>(v.u))
                                                            : SysTimeToTime(v.sys);
      out_.Commit(WriteRFC3339Nano(out_.Room(kRFC3339NanoMaxBytes), t));
      return;
    }
    default: {
      const SableElement e = ValueRepr(v);
      PutElement(&e);
      return;
    }
  }
}

void AppendEventCSV(std::string& out, const SableMap& m) {
  JsonOut o(out);
  CSVOut row(o);
  WorkerCSV->WriteRow(m, row);
  row.EndRow();
}

namespace {

// Takes a layout's row of a placeholder map apart: fixed text with its
// quotes doubled, values where placeholders stand, fields.
class PlanFields final : public CSVFields {
 public:
  explicit PlanFields(RenderPlan& plan) : plan_(plan) {}
  bool ok() const { return ok_; }

  void BeginField() override {
    plan_.csvFields.push_back({0, false});
    pieceStart_ = plan_.text.size();
  }
  void Put(std::string_view text) override {
    if (FindPlaceholder(text) != std::string_view::npos) ok_ = false;
    EscapeInto([this](std::string_view s) { plan_.text.append(s); }, text, &plan_.csvFields.back().quoted);
  }
  void PutElement(const SableElement* e) override {
    if (e == nullptr) return;
    bool inText = false;
    if (e->IsText()) {
      // Values inside text, each where it stands.
      std::string_view text = e->text();
      for (size_t at = FindPlaceholder(text); at != std::string_view::npos; at = FindPlaceholder(text)) {
        const int index = ReadPlaceholder(text.substr(at), &inText);
        if (index < 0 || !inText) {
          ok_ = false;
          return;
        }
        Put(text.substr(0, at));
        Value(index);
        text = text.substr(at + kPlaceholderBytes);
      }
      Put(text);
      return;
    }
    if (e->kind() == SableKind::TextList) {
      // Another leaf stands as a list holding its placeholder.
      const TextList& l = std::get<TextList>(e->storage());
      if (l.present && l.items.size() == 1 && l.items[0].size() == kPlaceholderBytes) {
        const int index = ReadPlaceholder(l.items[0], &inText);
        if (index >= 0 && !inText) return Value(index);
      }
    }
    thread_local std::string scratch;
    Put(OtherElementText(*e, scratch));
  }
  void EndField() override { ClosePiece(-1); }

 private:
  static size_t FindPlaceholder(std::string_view s) {
    for (size_t i = s.find('\xEF'); i != std::string_view::npos; i = s.find('\xEF', i + 1)) {
      if (i + 2 < s.size() && s[i + 1] == '\xB7') {
        const auto c = static_cast<unsigned char>(s[i + 2]);
        if (c >= 0x90 && c <= 0xAF) return i;
      }
    }
    return std::string_view::npos;
  }
  void Value(int index) { ClosePiece(index); }
  void ClosePiece(int value) {
    RenderPlan::Piece piece;
    piece.textBytes = static_cast<uint32_t>(plan_.text.size() - pieceStart_);
    piece.value = value;
    plan_.pieces.push_back(piece);
    ++plan_.csvFields.back().pieces;
    pieceStart_ = plan_.text.size();
  }

  RenderPlan& plan_;
  size_t pieceStart_ = 0;
  bool ok_ = true;
};

}  // namespace

bool PlanCSV(const SableMap& placeholders, RenderPlan* plan) {
  PlanFields fields(*plan);
  WorkerCSV->WriteRow(placeholders, fields);
  return fields.ok();
}

void PutPlannedCSV(JsonOut& out, const RenderPlan& plan, const Element* const* values) {
  CSVOut row(out);
  const char* fixed = plan.text.data();
  const RenderPlan::Piece* piece = plan.pieces.data();
  for (const RenderPlan::CSVField& field : plan.csvFields) {
    row.BeginField();
    if (field.quoted) row.NeedQuotes();
    for (uint32_t k = 0; k < field.pieces; ++k, ++piece) {
      row.PutEscaped(std::string_view(fixed, piece->textBytes));
      fixed += piece->textBytes;
      if (piece->value >= 0) row.PutValue(*static_cast<const ValueRecord*>(values[piece->value]));
    }
    row.EndField();
  }
  row.EndRow();
}

}  // namespace evtx
