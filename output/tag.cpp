#include <cstdint>
#include <string_view>

#include "output/output.h"

namespace output {

namespace {

// Each byte after the first carries six bits: U+00E9 becomes C3 A9.
void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads exactly four digits: "00e9" gives 233. On false, *v may hold a partial value.
bool Hex4(std::string_view s, size_t at, uint32_t* v) {
  if (at + 4 > s.size()) return false;
  *v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    *v = *v << 4 | d;
  }
  return true;
}

// The first key of a rendered object, decoded, from `{"key":`. False when
// the text does not begin that way.
bool FirstKey(std::string_view json, std::string* key) {
  if (json.size() < 2 || json[0] != '{' || json[1] != '"') return false;
  for (size_t i = 2; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') return true;
    if (c != '\\') {
      *key += c;
      continue;
    }
    if (++i >= json.size()) return false;
    switch (json[i]) {
      case 'b': *key += '\b'; break;
      case 'f': *key += '\f'; break;
      case 'n': *key += '\n'; break;
      case 'r': *key += '\r'; break;
      case 't': *key += '\t'; break;
      case 'u': {
        uint32_t cp, low;
        if (!Hex4(json, i + 1, &cp)) return false;
        // Stops on the last digit; the loop's ++i then steps past it.
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < json.size() && json[i + 1] == '\\' && json[i + 2] == 'u' &&
            Hex4(json, i + 3, &low) && low >= 0xDC00 && low < 0xE000) {
          // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        AppendUTF8(*key, cp);
        break;
      }
      default: *key += json[i]; break;
    }
  }
  return false;
}

}  // namespace

void AttachTag(evtx::SableMap& event, const std::string& tag) {
  evtx::SableMap tags(1);
  tags.Set("tags", evtx::SableElement(tag));
  event.Add(std::move(tags));
}

void AppendTaggedJSON(std::string& out, evtx::SableMap& event, const std::string& tag) {
  const evtx::RenderedForm* form = event.rendered();
  // A rendered event holds one key at its top level, its root element's;
  // "tags" goes before or after it in key order, or replaces it.
  std::string key;
  const std::string_view json = form != nullptr ? form->text() : std::string_view();
  const bool oneKey = form != nullptr && event.entries().size() <= 1;
  // Handled apart: there is no key to read, and a comma would have nothing to separate.
  if (oneKey && json == "{}") {
    out += "{\"tags\":";
    evtx::AppendJSONString(out, tag);
    out += '}';
    return;
  }
  if (!oneKey || json.back() != '}' || !FirstKey(json, &key)) {
    // Render from the map itself, with the tag as one more entry.
    if (form != nullptr) event.SetRendered(nullptr);
    // Only after the rendered text is detached, as it would no longer match the map.
    AttachTag(event, tag);
    evtx::AppendJSON(out, event);
    return;
  }
  if (key == "tags") {
    out += "{\"tags\":";
    evtx::AppendJSONString(out, tag);
    out += '}';
  } else if (key < std::string_view("tags")) {
    // Leaves out the closing brace to go on after the value: {"Event":1} with the tag "a" becomes
    // {"Event":1,"tags":"a"}, since "E" sorts before "t".
    out.append(json.substr(0, json.size() - 1));
    out += ",\"tags\":";
    evtx::AppendJSONString(out, tag);
    out += '}';
  } else {
    out += "{\"tags\":";
    evtx::AppendJSONString(out, tag);
    out += ',';
    // Leaves out the opening brace, already written above: {"zone":1} becomes
    // {"tags":"a","zone":1}.
    out.append(json.substr(1));
  }
}

}  // namespace output
