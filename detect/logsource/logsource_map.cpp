/*
 * Turns a YAML mapping into entries that tie a service, category or product name to targets, each
 * a channel with event ids and field renames, and finds the targets for a rule's log source. Load
 * reads a file and passes its text to Parse, which checks each part through Reader. Parse fills a
 * local map and hands it over only when the whole document has passed, so after an error the
 * caller's map is empty. Find and ForWindows then answer from the entries through Lookup.
 */
#include "detect/logsource/logsource_map.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace detect {
namespace {

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 letters,
// stay as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Folds case by the same ASCII rule as Lower, but without making copies.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads one mapping file; every error names the file, the line and the
// place in the mapping where it is wrong.
class Reader {
 public:
  explicit Reader(std::string_view name) : name_(name) {}

  errors::Error Fail(const YAML::Node& at, std::string_view where, std::string_view what) const {
    const YAML::Mark mark = at.Mark();
    // A node without a position gives a message without a line number. Marks count lines from
    // zero, hence the added one below.
    if (mark.is_null()) return errors::Error::New(fmt::format("{}: {}: {}", name_, where, what));
    return errors::Error::New(fmt::format("{}:{}: {}: {}", name_, mark.line + 1, where, what));
  }

  // A non-empty string scalar.
  errors::Error Text(const YAML::Node& node, std::string_view where, std::string* out) const {
    if (!node.IsScalar() || node.Scalar().empty()) return Fail(node, where, "expected a name");
    *out = node.Scalar();
    return {};
  }

  // One channel name or a list of them.
  errors::Error Channels(const YAML::Node& node, std::string_view where, std::vector<std::string>* out) const {
    if (node.IsScalar()) {
      // The slot is added before the check, so a failure leaves an empty name in `out`; the
      // callers drop the list when they get an error.
      out->emplace_back();
      return Text(node, where, &out->back());
    }
    if (!node.IsSequence() || node.size() == 0) return Fail(node, where, "expected a channel name or a list of them");
    for (const YAML::Node& item : node) {
      out->emplace_back();
      if (auto err = Text(item, where, &out->back())) return err;
    }
    return {};
  }

  errors::Error EventIds(const YAML::Node& node, std::string_view where, std::vector<int64_t>* out) const {
    auto one = [&](const YAML::Node& item) -> errors::Error {
      if (!item.IsScalar()) return Fail(item, where, "expected an event id");
      const std::string& text = item.Scalar();
      int64_t id = -1;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
      // The whole text must be the number: "12x" stops early and is refused, and "-1" parses but
      // fails the range.
      if (ec != std::errc() || end != text.data() + text.size() || id < 0 || id > 65535) {
        return Fail(item, where, fmt::format("\"{}\" is not an event id (0 to 65535)", text));
      }
      out->push_back(id);
      return {};
    };
    if (node.IsScalar()) return one(node);
    if (!node.IsSequence() || node.size() == 0) return Fail(node, where, "expected an event id or a list of them");
    for (const YAML::Node& item : node) {
      if (auto err = one(item)) return err;
    }
    return {};
  }

  errors::Error Renames(const YAML::Node& node, std::string_view where, FieldRenames* out) const {
    if (!node.IsMap()) return Fail(node, where, "expected a mapping of rule field to event field");
    for (const auto& pair : node) {
      std::string from, to;
      if (auto err = Text(pair.first, where, &from)) return err;
      if (auto err = Text(pair.second, fmt::format("{}: {}", where, from), &to)) return err;
      // Names are compared with their case, so "Image" and "image" count as two fields. Two fields
      // may be renamed to the same event field.
      for (const auto& [seen, unused] : out->pairs) {
        if (seen == from) return Fail(pair.first, where, fmt::format("{} is renamed twice", from));
      }
      out->pairs.emplace_back(std::move(from), std::move(to));
    }
    return {};
  }

  // A list of alternatives, each a channel (or several, or none for every
  // channel) with event ids and renames; each channel is one target.
  errors::Error Alternatives(const YAML::Node& node, std::string_view where, std::vector<LogSourceTarget>* out) const {
    if (!node.IsSequence() || node.size() == 0) return Fail(node, where, "expected a list of alternatives");
    for (size_t i = 0; i < node.size(); i++) {
      const YAML::Node alt = node[i];
      const std::string at = fmt::format("{} alternative {}", where, i + 1);
      if (!alt.IsMap()) return Fail(alt, at, "expected a mapping with channel, event_ids and renames");
      // Channels are collected apart from the target because the keys may come in any order; they
      // are combined once the whole alternative has been read.
      std::vector<std::string> channels;
      LogSourceTarget target;
      for (const auto& pair : alt) {
        // A key that is not a scalar becomes an empty string and ends in the unknown key error.
        const std::string key = pair.first.IsScalar() ? pair.first.Scalar() : std::string();
        errors::Error err;
        if (key == "channel") {
          err = Channels(pair.second, fmt::format("{} channel", at), &channels);
        } else if (key == "event_ids") {
          err = EventIds(pair.second, fmt::format("{} event_ids", at), &target.eventIds);
        } else if (key == "renames") {
          err = Renames(pair.second, fmt::format("{} renames", at), &target.renames);
        } else {
          err = Fail(pair.first, at, fmt::format("unknown key \"{}\" (channel, event_ids, renames)", key));
        }
        if (err) return err;
      }
      // Only a missing channel key leads here, since an empty list is already an error. The
      // target's empty channel then stands for every channel.
      if (channels.empty()) {
        out->push_back(std::move(target));
        continue;
      }
      // Each channel gets its own copy of the ids and renames: two channels with event ids 1 and 2
      // give two targets, each with both ids.
      for (std::string& channel : channels) {
        LogSourceTarget one = target;
        one.channel = std::move(channel);
        out->push_back(std::move(one));
      }
    }
    return {};
  }

 private:
  // A view, not a copy: the text it refers to must outlive the Reader.
  std::string_view name_;
};

}  // namespace

errors::Error LogSourceMap::Parse(std::string_view text, std::string_view name, LogSourceMap* out) {
  *out = LogSourceMap();
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return errors::Error::New(fmt::format("{}: {}", name, e.msg));
    return errors::Error::New(fmt::format("{}:{}:{}: {}", name, e.mark.line + 1, e.mark.column + 1, e.msg));
  }
  Reader reader(name);
  // An empty document is null and not a map, so it is refused here too.
  if (!root.IsMap()) return reader.Fail(root, "the mapping", "expected sections services, categories and products");

  LogSourceMap map;
  try {
    for (const auto& section : root) {
      const std::string key = section.first.IsScalar() ? section.first.Scalar() : std::string();
      Section kind;
      if (key == "services") {
        kind = Section::Service;
      } else if (key == "categories") {
        kind = Section::Category;
      } else if (key == "products") {
        kind = Section::Product;
      } else {
        return reader.Fail(section.first, "the mapping",
                           fmt::format("unknown section \"{}\" (services, categories, products)", key));
      }
      const YAML::Node& body = section.second;
      // A section heading with nothing under it is allowed and adds no entries.
      if (body.IsNull()) continue;
      if (!body.IsMap()) return reader.Fail(body, key, "expected a mapping of names");
      for (const auto& item : body) {
        Entry entry{kind, {}, {}};
        std::string given;
        if (auto err = reader.Text(item.first, key, &given)) return err;
        entry.name = Lower(given);
        const std::string where = fmt::format("{}: {}", key, given);
        // Lookup sees the entries added so far, so a repeat is caught even in another case. Only
        // the same section is searched: one name may be both a service and a category.
        if (map.Lookup(kind, entry.name) != nullptr) return reader.Fail(item.first, where, "given twice");
        if (kind == Section::Product && entry.name != "windows") {
          return reader.Fail(item.first, where, "only the product windows is read from event logs");
        }
        // A service lists bare channels, one target each without event ids or renames; categories
        // and products use the fuller form of alternatives.
        if (kind == Section::Service) {
          std::vector<std::string> channels;
          if (auto err = reader.Channels(item.second, where, &channels)) return err;
          for (std::string& channel : channels) entry.targets.push_back(LogSourceTarget{std::move(channel), {}, {}});
        } else if (auto err = reader.Alternatives(item.second, where, &entry.targets)) {
          return err;
        }
        map.entries_.push_back(std::move(entry));
      }
    }
  } catch (const YAML::Exception& e) {
    // Node access throws only on a malformed tree; kept as a value all the same.
    return errors::Error::New(fmt::format("{}: {}", name, e.msg));
  }
  *out = std::move(map);
  return {};
}

errors::Error LogSourceMap::Load(const std::string& path, LogSourceMap* out) {
  *out = LogSourceMap();
  // Binary mode keeps the bytes as they are in the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Error::New(fmt::format("{}: cannot be read", path));
  std::ostringstream text;
  text << in.rdbuf();
  // Catches a read that failed midway, which would otherwise be parsed as a shorter file. An empty
  // file passes this test and is refused by Parse.
  if (in.bad()) return errors::Error::New(fmt::format("{}: cannot be read", path));
  return Parse(text.str(), path, out);
}

// The pointer refers into entries_, so it holds only as long as the map lives and its entries do
// not change.
const LogSourceMap::Entry* LogSourceMap::Lookup(Section section, std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.section == section && EqualsIgnoringCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

// A product, when given, decides alone. Without one, a known category or a known service is
// enough, which is looser than Find: a known category with an unknown service is true here but has
// no targets there.
bool LogSourceMap::ForWindows(const LogSource& source) const {
  if (!source.product.empty()) return EqualsIgnoringCase(source.product, "windows");
  return (!source.category.empty() && Lookup(Section::Category, source.category) != nullptr) ||
         (!source.service.empty() && Lookup(Section::Service, source.service) != nullptr);
}

std::vector<LogSourceTarget> LogSourceMap::Find(const LogSource& source) const {
  if (!source.product.empty() && !EqualsIgnoringCase(source.product, "windows")) return {};
  const Entry* category = nullptr;
  const Entry* service = nullptr;
  // A name that is given but unknown yields no targets, rather than being ignored and leaving the
  // rule wider than it was written.
  if (!source.category.empty() && (category = Lookup(Section::Category, source.category)) == nullptr) return {};
  if (!source.service.empty() && (service = Lookup(Section::Service, source.service)) == nullptr) return {};
  if (category != nullptr && service != nullptr) {
    // The service narrows the category to its own channels; an alternative
    // of every channel becomes one per channel of the service.
    std::vector<LogSourceTarget> out;
    for (const LogSourceTarget& alt : category->targets) {
      for (const LogSourceTarget& channel : service->targets) {
        // An alternative of every channel with event id 1, narrowed by a service of channels A and
        // B, gives two targets: A with id 1 and B with id 1.
        if (alt.channel.empty()) {
          out.push_back(LogSourceTarget{channel.channel, alt.eventIds, alt.renames});
        } else if (EqualsIgnoringCase(alt.channel, channel.channel)) {
          out.push_back(alt);
          // The alternative has one channel, so it is added once even if the service lists that
          // channel twice. One that matches no channel of the service is left out.
          break;
        }
      }
    }
    return out;
  }
  if (category != nullptr) return category->targets;
  if (service != nullptr) return service->targets;
  // With no category or service, only the product can give targets; a source with all three empty
  // gets none.
  if (source.product.empty()) return {};
  // The product can only be windows by now, but the mapping may have no entry for it, and then the
  // list is empty.
  const Entry* product = Lookup(Section::Product, source.product);
  return product != nullptr ? product->targets : std::vector<LogSourceTarget>{};
}

}  // namespace detect
