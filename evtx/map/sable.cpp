/*
 * Looks up, converts, copies and edits the values of a nested event map, addressed by paths of
 * keys. The read accessors go through Lookup, which asks the map's rendered form when that form
 * knows the common paths and walks the entries otherwise; Get, GetString, GetInt and GetTime then
 * report errors, while the Strict variants turn an error into an empty or zero value. Text becomes
 * numbers and times through ParseInt64 and ParseRFC3339, which write their result only on success.
 * KnownPaths fixes the numbering shared by Lookup and the rendered forms. Set, Add, Erase and Del
 * work on the entries directly.
 */
#include "evtx/map/sable.h"

#include <cstring>


namespace evtx {

namespace {

// Double-quoted text with escapes for anything not printable ASCII or
// valid UTF-8, for quoting input inside error messages.
void AppendQuoted(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // An ASCII byte that gets this far is a control byte or 0x7f, so it takes length 0 and falls
    // through to the \x form. Invalid UTF-8 is escaped one byte at a time: a lone C3 becomes \xc3
    // and the scan goes on with the next byte.
    size_t n = c >= 0x80 ? ValidUTF8SequenceLength(s.substr(i)) : 0;
    if (n > 0) {
      out.append(s.data() + i, n);
      // The loop's own ++i steps over the last byte of the sequence.
      i += n - 1;
      continue;
    }
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  out.push_back('"');
}

errors::Error TypeError(std::string_view prefix, const SableElement& e, std::string_view suffix) {
  std::string msg(prefix);
  msg += e.KindName();
  msg += suffix;
  return errors::Error::New(std::move(msg));
}

// The keys of path from index `from` on, as the path of a not-found error.
errors::Error NotFoundFrom(const SablePath& path, size_t from) {
  // `from` must not exceed the number of keys. The index Lookup reports satisfies this, also for
  // an empty path, where it is 0.
  SablePath rest;
  rest.keys.assign(path.keys.begin() + static_cast<std::ptrdiff_t>(from), path.keys.end());
  return ErrEvtxEltNotFound(rest);
}

// Walks the path; on failure returns null and the index of the key that
// did not resolve.
const SableElement* Lookup(const SableMap& root, const SablePath& path, size_t* failedAt) {
  // A form that knows the common paths answers alone; the entries are not consulted, so a path
  // outside KnownPaths() counts as missing from its first key on.
  if (const RenderedForm* r = root.rendered(); r != nullptr && r->knows()) {
    const SablePath* const* known = KnownPaths();
    for (size_t i = 0; i < kKnownPaths; ++i) {
      // Comparing addresses first settles the shared path objects without touching their keys; a
      // path the caller built itself still matches by its keys. The position i is the number
      // Known() expects.
      if (known[i] == &path || known[i]->keys == path.keys) return r->Known(i, failedAt);
    }
    *failedAt = 0;
    return nullptr;
  }
  const SableMap* m = &root;
  const size_t n = path.keys.size();
  if (n == 0) {
    *failedAt = 0;
    return nullptr;
  }
  for (size_t i = 0;; ++i) {
    const SableElement* e = m->Find(path.keys[i]);
    if (e == nullptr) {
      *failedAt = i;
      return nullptr;
    }
    // The last key may hold a value of any kind; only the keys before it must lead to maps. With
    // EventID holding text, the path Event, System, EventID, Value stops at i = 2, so the error
    // names EventID and Value.
    if (i + 1 == n) return e;
    const auto* sub = std::get_if<SableMapPtr>(&e->storage());
    if (sub == nullptr || *sub == nullptr) {
      // The value is not a map: the rest of the path starts at this key.
      *failedAt = i;
      return nullptr;
    }
    m = sub->get();
  }
}

// Null stands both for a missing element and for one that is not text, so callers cannot tell the
// two apart.
const SableElement* LookupText(const SableMap& root, const SablePath& path) {
  size_t failedAt;
  const SableElement* e = Lookup(root, path, &failedAt);
  return (e != nullptr && e->IsText()) ? e : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Elements and paths

SableElement SableElement::Clone() const {
  // A nested map is copied in depth, so the copy shares no submap with the original; a null map
  // pointer stays a null map pointer.
  if (const auto* m = std::get_if<SableMapPtr>(&v_)) {
    return SableElement(*m ? (*m)->Clone() : SableMapPtr());
  }
  SableElement copy;
  std::visit(
      [&copy](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The visitor is compiled for each alternative, so the map pointer has to be excluded at
        // compile time although the branch above has already dealt with it.
        if constexpr (!std::is_same_v<T, SableMapPtr>) copy.v_ = v;
      },
      v_);
  return copy;
}

std::string_view SableElement::KindName() const {
  // These words end up in the messages of TypeError, as in "Bad type expect string got []uint16".
  switch (kind()) {
    case SableKind::Null: return "<nil>";
    case SableKind::Text: return "string";
    case SableKind::Map: return "map";
    case SableKind::Time: return "time";
    case SableKind::TextList: return "[]string";
    case SableKind::U16List: return "[]uint16";
    case SableKind::U64List: return "[]uint64";
    case SableKind::Bytes: return "[]byte";
  }
  return "unknown";
}

std::string SablePath::String() const {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += PathSeparator;
    out += keys[i];
  }
  return out;
}

SablePath Path(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // At least one key always results: "/Event/System/" gives Event and System, "" gives a single
  // empty key, and a doubled slash inside the text gives an empty key between its neighbours.
  SablePath p;
  for (;;) {
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
      p.keys.emplace_back(text);
      return p;
    }
    p.keys.emplace_back(text.substr(0, slash));
    text.remove_prefix(slash + 1);
  }
}

errors::Error ErrEvtxEltNotFound(const SablePath& path) {
  return errors::Error::New("Element at path " + path.String() + " not found");
}

const SablePath& XmlnsPath() {
  static const SablePath p = Path("/Event/xmlns");
  return p;
}
// Built on the first call and kept, so the reference has one address for the life of the process.
// KnownPaths() stores such addresses and Lookup compares them, so returning a fresh object would
// break both.
const SablePath& ChannelPath() {
  static const SablePath p = Path("/Event/System/Channel");
  return p;
}
const SablePath& EventIDPath() {
  static const SablePath p = Path("/Event/System/EventID");
  return p;
}
// Used by EventID() when the EventID element is a map with the number under Value instead of plain
// text.
const SablePath& EventIDPath2() {
  static const SablePath p = Path("/Event/System/EventID/Value");
  return p;
}
const SablePath& EventRecordIDPath() {
  static const SablePath p = Path("/Event/System/EventRecordID");
  return p;
}
const SablePath& SystemTimePath() {
  static const SablePath p = Path("/Event/System/TimeCreated/SystemTime");
  return p;
}
const SablePath& UserIDPath() {
  static const SablePath p = Path("/Event/System/Security/UserID");
  return p;
}

// ---------------------------------------------------------------------------
// Text conversions

size_t ValidUTF8SequenceLength(std::string_view s) {
  // 0 means empty input or no valid sequence at the front, including one cut short: E2 82 AC gives
  // 3, E2 82 alone gives 0.
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  // The bounds test comes first, so a sequence that runs past the end of the text fails without
  // being read.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  // C0 and C1 could only start overlong forms. Like lone continuation bytes and F5 to FF, they
  // match no branch and reach the final return 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // E0 needs A0.. (no overlongs); ED stops at 9F (no surrogates).
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return (cont(1, lo, hi) && cont(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 needs 90.. (no overlongs); F4 stops at 8F (nothing past U+10FFFF).
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return (cont(1, lo, hi) && cont(2) && cont(3)) ? 4 : 0;
  }
  return 0;
}

errors::Error ParseInt64(std::string_view s, int64_t* out) {
  auto fail = [s](std::string_view why) {
    std::string msg = "invalid integer ";
    AppendQuoted(msg, s);
    msg += ": ";
    msg += why;
    return errors::Error::New(std::move(msg));
  };
  // The sign is cut from a copy, so that error messages quote the text as it was given.
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid syntax");
  // The magnitude may reach 2^63 for the most negative value.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests v * 10 + d > limit without overflowing. For a positive number with v =
    // 922337203685477580, the digit 7 gives a bound of 922337203685477580 and passes, while 8
    // gives 922337203685477579 and is out of range; with a minus sign the limit is one higher and
    // 8 passes.
    if (v > (limit - d) / 10) return fail("value out of range");
    v = v * 10 + d;
  }
  *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return {};
}

namespace {

// Serves error messages only; the parser does not interpret it. The element names given to
// TimeParseError, such as "2006" or "15", are pieces of this layout.
constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

// `rest` is the input from the element that failed: for "2024-1x" the message quotes "1x" as what
// could not be read as "01". This relies on TakeDigits and TakeLiteral leaving the text alone when
// they fail.
errors::Error TimeParseError(std::string_view value, std::string_view rest, std::string_view elem) {
  std::string msg = "parsing time ";
  AppendQuoted(msg, value);
  msg += " as ";
  AppendQuoted(msg, kRFC3339Layout);
  msg += ": cannot parse ";
  AppendQuoted(msg, rest);
  msg += " as ";
  AppendQuoted(msg, elem);
  return errors::Error::New(std::move(msg));
}

errors::Error TimeRangeError(std::string_view value, std::string_view what) {
  std::string msg = "parsing time ";
  AppendQuoted(msg, value);
  msg += ": ";
  msg += what;
  msg += " out of range";
  return errors::Error::New(std::move(msg));
}

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month indexes the table, so it must be 1 to 12; ParseRFC3339 checks that before it gets
// here.
int DaysIn(int month, int64_t year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Reads exactly `width` digits from the front of s.
bool TakeDigits(std::string_view& s, size_t width, int* out) {
  // On failure neither the text nor *out is changed. The widths in use are at most 4, so the int
  // cannot overflow.
  if (s.size() < width) return false;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  s.remove_prefix(width);
  *out = v;
  return true;
}

bool TakeLiteral(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

errors::Error ParseRFC3339(std::string_view value, UTCTime* out) {
  std::string_view s = value;
  int year, month, day, hour, minute, second;
  if (!TakeDigits(s, 4, &year)) return TimeParseError(value, s, "2006");
  if (!TakeLiteral(s, '-')) return TimeParseError(value, s, "-");
  if (!TakeDigits(s, 2, &month)) return TimeParseError(value, s, "01");
  if (month < 1 || month > 12) return TimeRangeError(value, "month");
  if (!TakeLiteral(s, '-')) return TimeParseError(value, s, "-");
  if (!TakeDigits(s, 2, &day)) return TimeParseError(value, s, "02");
  if (!TakeLiteral(s, 'T')) return TimeParseError(value, s, "T");
  // The hour may have one digit or two.
  if (!TakeDigits(s, 1, &hour)) return TimeParseError(value, s, "15");
  if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
    hour = hour * 10 + (s[0] - '0');
    s.remove_prefix(1);
  }
  if (hour > 23) return TimeRangeError(value, "hour");
  if (!TakeLiteral(s, ':')) return TimeParseError(value, s, ":");
  if (!TakeDigits(s, 2, &minute)) return TimeParseError(value, s, "04");
  if (minute > 59) return TimeRangeError(value, "minute");
  if (!TakeLiteral(s, ':')) return TimeParseError(value, s, ":");
  if (!TakeDigits(s, 2, &second)) return TimeParseError(value, s, "05");
  // A leap second written as 60 is refused too.
  if (second > 59) return TimeRangeError(value, "second");
  int32_t nsec = 0;
  // A point without a digit after it is not taken as a fraction; it stays in the text and fails as
  // a bad zone.
  if (s.size() >= 2 && s[0] == '.' && s[1] >= '0' && s[1] <= '9') {
    s.remove_prefix(1);
    int digits = 0;
    while (digits < 9 && !s.empty() && s[0] >= '0' && s[0] <= '9') {
      nsec = nsec * 10 + (s[0] - '0');
      s.remove_prefix(1);
      ++digits;
    }
    // Scales the fraction to nanoseconds: ".25" has given 25 after two digits, and seven more
    // factors of ten make it 250000000.
    for (int i = digits; i < 9; ++i) nsec *= 10;
  }
  int offset = 0;
  if (!TakeLiteral(s, 'Z')) {
    // Kept from before the sign, so that an error quotes the whole zone although `s` has moved on
    // by then.
    std::string_view zone = s;
    int sign = 0, oh, om;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) sign = s[0] == '-' ? -1 : 1;
    if (sign == 0) return TimeParseError(value, zone, "Z07:00");
    s.remove_prefix(1);
    if (!TakeDigits(s, 2, &oh) || !TakeLiteral(s, ':') || !TakeDigits(s, 2, &om)) {
      return TimeParseError(value, zone, "Z07:00");
    }
    if (oh > 23) return TimeRangeError(value, "time zone offset hour");
    if (om > 59) return TimeRangeError(value, "time zone offset minute");
    offset = sign * (oh * 3600 + om * 60);
  }
  if (!s.empty()) {
    std::string msg = "parsing time ";
    AppendQuoted(msg, value);
    msg += ": extra text: ";
    AppendQuoted(msg, s);
    return errors::Error::New(std::move(msg));
  }
  // The day is checked last, because its upper bound depends on the year and month; syntax errors
  // later in the text are therefore reported before a bad day.
  if (day < 1 || day > DaysIn(month, year)) return TimeRangeError(value, "day");
  // The offset is subtracted to reach UTC, and working in seconds lets the date roll over by
  // itself: 2024-03-01T01:30:00+02:00 is 5400 - 7200 = -1800 seconds into March 1, which is 23:30
  // on February 29.
  out->sec = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  out->nsec = nsec;
  return {};
}

// ---------------------------------------------------------------------------
// Plain map operations

namespace {

// One body for the const and the mutable Find: the pointer returned is const when the entries are.
// The scan is linear and the first match wins.
template <class Entries>
auto FindIn(Entries& entries, std::string_view key) -> decltype(&entries[0].value) {
  const uint64_t order = SableMap::KeyOrder(key);
  const size_t n = key.size();
  for (auto& e : entries) {
    // Relies on equal order values and equal lengths meaning equal first eight bytes, so only the
    // bytes from the ninth on are compared: for "EventRecordID" that is "ordID". The length test
    // must come before memcmp, or it could read past the shorter key.
    if (e.order == order && e.key.size() == n && (n <= 8 || std::memcmp(e.key.data() + 8, key.data() + 8, n - 8) == 0)) {
      return &e.value;
    }
  }
  return nullptr;
}

}  // namespace

SableElement* SableMap::Find(std::string_view key) { return FindIn(entries_, key); }

const SableElement* SableMap::Find(std::string_view key) const { return FindIn(entries_, key); }

// An existing key keeps its place and gets the new value; a new key goes to the end.
void SableMap::Set(std::string_view key, SableElement value) {
  if (SableElement* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

// The key is moved from only when a new entry is made; if the key is there already, the caller's
// string is left as it was.
void SableMap::Set(std::string&& key, SableElement value) {
  if (SableElement* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void SableMap::Erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.erase(it);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Event map operations

bool SableMap::HasKeys(std::initializer_list<std::string_view> keys) const {
  // An empty list of keys is satisfied by any map.
  for (std::string_view k : keys) {
    if (!Contains(k)) return false;
  }
  return true;
}

bool SableMap::HasKeys(const std::vector<std::string>& keys) const {
  for (const std::string& k : keys) {
    if (!Contains(k)) return false;
  }
  return true;
}

void SableMap::Add(SableMap&& other) {
  // With nothing to merge into, the whole entry list is taken over without a lookup per key. The
  // clear() leaves `other` empty for certain, which a move alone does not promise.
  if (entries_.empty()) {
    entries_ = std::move(other.entries_);
    other.entries_.clear();
    return;
  }
  entries_.reserve(entries_.size() + other.entries_.size());
  for (Entry& e : other.entries_) {
    // On a key both maps have, the value of `other` wins and the entry stays where it was.
    if (SableElement* existing = Find(e.key)) {
      *existing = std::move(e.value);
    } else {
      entries_.push_back(std::move(e));
    }
  }
  other.entries_.clear();
}

void SableMap::Add(const SableMap& other) {
  // Adding a map to itself would change nothing, and this keeps the loop from replacing values in
  // the entries it is reading.
  if (&other == this) return;
  entries_.reserve(entries_.size() + other.entries_.size());
  for (const Entry& e : other.entries_) Set(e.key, e.value.Clone());
}

namespace {

// A rendered form that is nothing but its text. It leaves knows() and Known() as RenderedForm
// defines them, and the view from text() is valid only while this object lives.
class KeptText final : public RenderedForm {
 public:
  explicit KeptText(std::string text) : text_(std::move(text)) {}
  std::string_view text() const override { return text_; }
  std::unique_ptr<RenderedForm> Clone() const override { return std::make_unique<KeptText>(text_); }

 private:
  std::string text_;
};

}  // namespace

std::unique_ptr<RenderedForm> TextForm(std::string text) { return std::make_unique<KeptText>(std::move(text)); }

const SablePath* const* KnownPaths() {
  // The order is a contract: Lookup passes the position here to Known(), so each form that knows
  // the paths must number them alike. The list must also fill all kKnownPaths places, since a
  // missing one would be a null pointer that Lookup dereferences.
  static const SablePath* const paths[kKnownPaths] = {&SystemTimePath(), &ChannelPath(), &EventIDPath(),
                                                      &EventIDPath2(), &EventRecordIDPath()};
  return paths;
}

const SableElement* SableMap::Resolve(const SablePath& path, size_t* failedAt) const {
  // `failedAt` must not be null; a failed lookup writes through it unchecked.
  return Lookup(*this, path, failedAt);
}

const SableElement* SableMap::Get(const SablePath& path, errors::Error* err) const {
  size_t failedAt;
  const SableElement* e = Lookup(*this, path, &failedAt);
  // The error names only the part of the path that did not resolve: without System,
  // /Event/System/Channel is reported as System and Channel. On success *err is left untouched.
  if (e == nullptr && err != nullptr) *err = NotFoundFrom(path, failedAt);
  return e;
}

errors::Error SableMap::GetString(const SablePath& path, std::string* out) const {
  errors::Error err;
  const SableElement* e = Get(path, &err);
  if (e == nullptr) return err;
  // An element of another kind is a type error here, whereas GetInt reports it as not found.
  if (!e->IsText()) return TypeError("Bad type expect string got ", *e, "");
  *out = e->text();
  return {};
}

errors::Error SableMap::GetInt(const SablePath& path, int64_t* out) const {
  const SableElement* e = LookupText(*this, path);
  if (e == nullptr) return ErrEvtxEltNotFound(path);
  return ParseInt64(e->text(), out);
}

errors::Error SableMap::GetTime(const SablePath& path, UTCTime* out) const {
  size_t failedAt;
  const SableElement* e = Lookup(*this, path, &failedAt);
  if (e == nullptr) return ErrEvtxEltNotFound(path);
  // A stored time is handed over as it is, and text has to be RFC 3339; other kinds are a type
  // error.
  switch (e->kind()) {
    case SableKind::Time: *out = e->time(); return {};
    case SableKind::Text: return ParseRFC3339(e->text(), out);
    default: return TypeError("Cannot convert ", *e, " to time.Time");
  }
}

std::string SableMap::GetStringStrict(const SablePath& path) const {
  const SableElement* e = LookupText(*this, path);
  // The empty string covers a missing element, one that is not text, and text that is itself
  // empty.
  return e != nullptr ? e->text() : std::string();
}

int64_t SableMap::GetIntStrict(const SablePath& path) const {
  int64_t v = 0;
  // An Error tests true when something failed, so a result of 0 can mean a real zero, a missing
  // element or text that is not an integer.
  if (GetInt(path, &v)) return 0;
  return v;
}

UTCTime SableMap::GetTimeStrict(const SablePath& path) const {
  UTCTime t;
  if (GetTime(path, &t)) return UTCTime::Zero();
  return t;
}

int64_t SableMap::EventID() const {
  int64_t v = 0;
  // When EventID is a map, GetInt finds no text there and fails, and the second path is tried:
  // EventID holding Value "7036" gives 7036. When neither yields a number the result is 0.
  if (!GetInt(EventIDPath(), &v)) return v;
  if (!GetInt(EventIDPath2(), &v)) return v;
  return 0;
}

std::string SableMap::Channel() const { return GetStringStrict(ChannelPath()); }

int64_t SableMap::EventRecordID() const { return GetIntStrict(EventRecordIDPath()); }

UTCTime SableMap::TimeCreated() const { return GetTimeStrict(SystemTimePath()); }

void SableMap::Del(const SablePath& path) {
  SableMap* m = this;
  const size_t n = path.keys.size();
  for (size_t i = 0; i < n; ++i) {
    // Only the last key is removed; the maps leading to it stay, even if one is left empty. An
    // empty path never enters the loop.
    if (i + 1 == n) {
      m->Erase(path.keys[i]);
      return;
    }
    SableElement* e = m->Find(path.keys[i]);
    if (e == nullptr) return;
    auto* sub = std::get_if<SableMapPtr>(&e->storage());
    // A path that leads through a missing key or a value that is not a map has nothing to delete,
    // and that is no error.
    if (sub == nullptr || *sub == nullptr) return;
    m = sub->get();
  }
}

void SableMap::DelXmlns() { Del(XmlnsPath()); }

SableMapPtr SableMap::Clone() const {
  auto copy = std::make_unique<SableMap>(entries_.size());
  // Entries are appended directly instead of through Set, which keeps their order and spares a
  // search for each key.
  for (const Entry& e : entries_) copy->entries_.emplace_back(e.key, e.value.Clone());
  if (rendered_ != nullptr) copy->SetRendered(rendered_->Clone());
  return copy;
}

}  // namespace evtx
