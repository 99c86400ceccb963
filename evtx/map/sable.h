// The event map: a generic nested map from text keys to values that every
// decoded event becomes, its paths, typed reads and JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/error.h"
#include "evtx/core/utctime.h"

namespace evtx {

class SableMap;
using SableMapPtr = std::unique_ptr<SableMap>;

// A list that may be absent (rendered null) rather than empty.
template <class T>
struct OptList {
  bool present = false;
  std::vector<T> items;
};
using TextList = OptList<std::string>;
using U16List = OptList<uint16_t>;
using U64List = OptList<uint64_t>;
struct Bytes {
  std::string data;
};
struct Null {};

enum class SableKind : uint8_t { Null, Text, Map, Time, TextList, U16List, U64List, Bytes };

// One value of the map. Nested maps are owned by the map that holds them.
class SableElement {
 public:
  using Storage = std::variant<Null, std::string, SableMapPtr, UTCTime, TextList, U16List, U64List, Bytes>;

  SableElement() = default;
  SableElement(Null) {}
  SableElement(std::string text) : v_(std::move(text)) {}
  SableElement(const char* text) : v_(std::string(text)) {}
  SableElement(SableMapPtr map) : v_(std::move(map)) {}
  SableElement(UTCTime t) : v_(t) {}
  SableElement(TextList l) : v_(std::move(l)) {}
  SableElement(U16List l) : v_(std::move(l)) {}
  SableElement(U64List l) : v_(std::move(l)) {}
  SableElement(Bytes b) : v_(std::move(b)) {}

  SableKind kind() const { return static_cast<SableKind>(v_.index()); }
  bool IsNull() const { return kind() == SableKind::Null; }
  bool IsText() const { return kind() == SableKind::Text; }
  bool IsMap() const { return kind() == SableKind::Map; }

  const std::string& text() const { return std::get<std::string>(v_); }
  std::string& text() { return std::get<std::string>(v_); }
  const SableMap& map() const { return *std::get<SableMapPtr>(v_); }
  SableMap& map() { return *std::get<SableMapPtr>(v_); }
  SableMapPtr& mapPtr() { return std::get<SableMapPtr>(v_); }
  const UTCTime& time() const { return std::get<UTCTime>(v_); }
  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  // A deep copy (nested maps are copied too).
  SableElement Clone() const;

  // Name of the value's kind, used in type-error messages.
  std::string_view KindName() const;

 private:
  Storage v_;
};

// A path of keys; its text form joins them with "/".
struct SablePath {
  std::vector<std::string> keys;
  std::string String() const;
};

inline constexpr std::string_view PathSeparator = "/";

// Splits a slash-separated text into a path: slashes at both ends are
// removed, then every "/" separates two keys (empty keys included).
SablePath Path(std::string_view text);

// "Element at path %v not found".
errors::Error ErrEvtxEltNotFound(const SablePath& path);

// The well-known paths.
const SablePath& XmlnsPath();
const SablePath& ChannelPath();
const SablePath& EventIDPath();
const SablePath& EventIDPath2();
const SablePath& EventRecordIDPath();
const SablePath& SystemTimePath();
const SablePath& UserIDPath();

// The paths whose values a map rendered by a template's plan keeps (what the
// programs read of an event besides its JSON form).
inline constexpr size_t kKnownPaths = 5;
// SystemTimePath, ChannelPath, EventIDPath, EventIDPath2, EventRecordIDPath.
const SablePath* const* KnownPaths();

// What a chunk worker made of an event ahead of its consumer when maps are
// rendered in the workers: the text the program prints (the JSON form, or
// the XML document when the program chose XML), and for a map made from a
// template's render plan (no entries) the values at the known paths, made
// when first asked for (by the one thread that holds the map).
class RenderedForm {
 public:
  virtual ~RenderedForm() = default;
  virtual std::string_view text() const = 0;
  // True for a map without entries, whose known values answer instead.
  virtual bool knows() const { return false; }
  // The element at KnownPaths()[i], or none and the index of the key of
  // that path that did not resolve.
  virtual const SableElement* Known(size_t i, size_t* failedAt) const {
    (void)i;
    *failedAt = 0;
    return nullptr;
  }
  virtual std::unique_ptr<RenderedForm> Clone() const = 0;
};

// A form is deleted alone, or only destroyed when it lives in its map's
// allocation (SableMap::WithForm).
class RenderedFormDeleter {
 public:
  RenderedFormDeleter() = default;
  explicit RenderedFormDeleter(bool owned) : owned_(owned) {}
  bool owned() const { return owned_; }
  void operator()(RenderedForm* f) const {
    if (owned_) {
      delete f;
    } else {
      f->~RenderedForm();
    }
  }

 private:
  bool owned_ = true;
};

// The text of a map that keeps its entries.
std::unique_ptr<RenderedForm> TextForm(std::string text);

class SableMap {
 public:
  // The first eight bytes of a key read as a big-endian number (shorter
  // keys padded with zeros): comparing these settles most lookups and most
  // steps of the sort for the JSON form without looking at the bytes.
  static uint64_t KeyOrder(std::string_view key) {
    uint64_t v = 0;
    const size_t n = key.size() < 8 ? key.size() : 8;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
    return v;
  }

  struct Entry {
    Entry(std::string k, SableElement v) : key(std::move(k)), value(std::move(v)), order(KeyOrder(key)) {}
    // The key is not changed in place: `order` is derived from it.
    std::string key;
    SableElement value;
    uint64_t order;
  };

  SableMap() = default;
  explicit SableMap(size_t reserve) { entries_.reserve(reserve); }
  SableMap(const SableMap&) = delete;
  SableMap& operator=(const SableMap&) = delete;
  // A form that lives in the other map's allocation (WithForm) stays there:
  // this map gets a copy of it.
  SableMap(SableMap&& other) : entries_(std::move(other.entries_)) { TakeForm(other); }
  SableMap& operator=(SableMap&& other) {
    entries_ = std::move(other.entries_);
    TakeForm(other);
    return *this;
  }

  // --- plain map operations (keys unique, order unspecified) ---
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  void Reserve(size_t n) { entries_.reserve(n); }
  SableElement* Find(std::string_view key);
  const SableElement* Find(std::string_view key) const;
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  // Stores value under key, replacing an existing value.
  void Set(std::string_view key, SableElement value);
  void Set(std::string&& key, SableElement value);
  void Set(const char* key, SableElement value) { Set(std::string_view(key), std::move(value)); }
  // Removes key if present.
  void Erase(std::string_view key);

  // --- event map operations ---
  // True when every key is present at the top level (true for none).
  bool HasKeys(std::initializer_list<std::string_view> keys) const;
  bool HasKeys(const std::vector<std::string>& keys) const;
  // Moves every entry of other into this map (an existing key is replaced);
  // other is left empty.
  void Add(SableMap&& other);
  // Copies every entry of other (deeply) into this map, replacing existing keys.
  void Add(const SableMap& other);

  // The value at the path, or null and (when err is given) an
  // ErrEvtxEltNotFound naming the unresolved rest of the path.
  const SableElement* Get(const SablePath& path, errors::Error* err) const;
  // The same with the index of the key that did not resolve.
  const SableElement* Resolve(const SablePath& path, size_t* failedAt) const;
  errors::Error GetString(const SablePath& path, std::string* out) const;
  errors::Error GetInt(const SablePath& path, int64_t* out) const;
  errors::Error GetTime(const SablePath& path, UTCTime* out) const;
  // Without error result: an empty text, 0 or the zero time when missing
  // or not convertible.
  std::string GetStringStrict(const SablePath& path) const;
  int64_t GetIntStrict(const SablePath& path) const;
  UTCTime GetTimeStrict(const SablePath& path) const;

  // EventIDPath, else EventIDPath2 (an EventID element with attributes);
  // 0 when neither holds an integer.
  int64_t EventID() const;
  std::string Channel() const;
  int64_t EventRecordID() const;
  UTCTime TimeCreated() const;

  void Del(const SablePath& path);
  void DelXmlns();

  SableMapPtr Clone() const;

  // The form made by a chunk worker, if any. Its text is made once, when
  // the map is complete: a map carrying one is not changed afterwards.
  const RenderedForm* rendered() const { return rendered_.get(); }
  void SetRendered(std::unique_ptr<RenderedForm> r) { rendered_ = FormPtr(r.release(), RenderedFormDeleter(true)); }

  // A map without entries and its form in one allocation of `formBytes`
  // more than the map takes: `make` builds the form at the address it is
  // given, which is aligned for any form. Events go from the thread that
  // makes them to the one that prints them, and their memory back through
  // the allocator; one block an event instead of two halves that traffic.
  template <class Make>
  static SableMapPtr WithForm(size_t formBytes, Make&& make) {
    constexpr size_t offset = (sizeof(SableMap) + kFormAlign - 1) / kFormAlign * kFormAlign;
    void* mem = ::operator new(offset + formBytes);
    auto* map = new (mem) SableMap();
    map->rendered_ = FormPtr(make(static_cast<char*>(mem) + offset), RenderedFormDeleter(false));
    return SableMapPtr(map);
  }
  // Every map's storage, with or without its form, is one block from the
  // global allocator, of a size that only the allocator keeps.
  static void operator delete(void* p) { ::operator delete(p); }

 private:
  using FormPtr = std::unique_ptr<RenderedForm, RenderedFormDeleter>;
  static constexpr size_t kFormAlign = alignof(std::max_align_t);

  void TakeForm(SableMap& other) {
    if (other.rendered_ == nullptr || other.rendered_.get_deleter().owned()) {
      rendered_ = std::move(other.rendered_);
    } else {
      SetRendered(other.rendered_->Clone());
    }
  }

  std::vector<Entry> entries_;
  FormPtr rendered_;
};

// The compact JSON form: keys in byte order, HTML-safe escaping, times in
// UTC RFC 3339 with nanoseconds, byte lists as base64. Appends to out. A
// map that carries the text its chunk worker made gives that text (which
// is its XML document when the program chose XML).
void AppendJSON(std::string& out, const SableMap& m);
void AppendJSON(std::string& out, const SableElement& e);
std::string ToJSON(const SableMap& m);
// JSON string escaping of a UTF-8 text (invalid bytes become \ufffd).
void AppendJSONString(std::string& out, std::string_view text);

// A readable rendering of the whole map for debug lines.
std::string DebugString(const SableMap& m);

// --- text conversions shared by the map's reads and its JSON form ---
// Length of the valid UTF-8 sequence at the start of s (1 to 4), or 0 when
// its first byte does not begin one (overlong forms, encoded surrogates and
// code points past U+10FFFF are not valid).
size_t ValidUTF8SequenceLength(std::string_view s);
// A base-10 signed 64-bit integer: an optional sign, then digits only.
errors::Error ParseInt64(std::string_view s, int64_t* out);
// An RFC 3339 date and time ("2019-03-04T05:06:07.123Z", fraction of 1 to 9
// digits, "Z" or a "+hh:mm"/"-hh:mm" offset), converted to UTC.
errors::Error ParseRFC3339(std::string_view s, UTCTime* out);

}  // namespace evtx
