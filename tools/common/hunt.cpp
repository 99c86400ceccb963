/*
 * Matches events against loaded detection rules, counts the matches and writes them out as marked
 * copies of the event, as tables and as a closing line. Load fills the rule set and sizes the
 * per-rule arrays, so it comes before matching and must not run beside it. Detect prepares
 * thread-local lists and a view of the event; Matched turns them into counts, rules to print and
 * rules to feed to the correlation engine. Threads share the atomic counters and the rule keys,
 * while the returned lists belong to the calling thread and last until its next Detect.
 */
#include "tools/common/hunt.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "detect/match/map_event_view.h"
#include "evtx/map/json_writer.h"
#include "evtx/render/csv_writer.h"
#include "log/log.h"
#include "tools/common/hunt_options.h"

namespace tools {

// Made with new, so no destructor runs for it at exit and code still running then can use it.
Hunt& hunt = *new Hunt;

namespace {

// Leaves the outer object open: the last brace closes only the rule's own object, and
// AppendDetections supplies the event's keys and the final brace.
void AppendRuleKey(std::string& out, const detect::RuleInfo& info) {
  // Room for the worst case (every byte escaped), so that the writer never
  // grows the text; what is not used is given back below.
  size_t size = 80 + 6 * (info.id.size() + info.title.size());
  // An escaped byte takes up to six characters, and a tag adds two quotes and a comma. Of the 80,
  // 48 are fixed text and the quotes of id and title, which leaves 32 for the quoted level name.
  for (const std::string& tag : info.tags) size += 6 * tag.size() + 3;
  out.reserve(size);
  // Keys in byte order, as every object of the JSON form.
  out += "{\"@rule\":{\"id\":";
  evtx::AppendJSONString(out, info.id);
  out += ",\"level\":";
  evtx::AppendJSONString(out, detect::LevelName(info.level));
  out += ",\"tags\":[";
  for (size_t i = 0; i < info.tags.size(); ++i) {
    if (i > 0) out.push_back(',');
    evtx::AppendJSONString(out, info.tags[i]);
  }
  out += "],\"title\":";
  evtx::AppendJSONString(out, info.title);
  out += "}";
}

}  // namespace

errors::Error Hunt::Load(const std::vector<std::string>& paths, const std::string& level, const std::string& mapping) {
  // Without paths the call succeeds but loads nothing and leaves active_ as it was. The error
  // returns below do the same, since active_ is set last.
  if (paths.empty()) return {};
  detect::LoadOptions options;
  if (!level.empty() && !detect::ParseLevel(level, &options.minLevel)) {
    return errors::Error::New(fmt::format(
        "invalid value \"{}\" for flag -level: must be informational, low, medium, high or critical", level));
  }
  // Static, so the address put in the options outlives this call; a later Load with a mapping
  // fills the same object again.
  static detect::LogSourceMap chosen;
  if (!mapping.empty()) {
    if (errors::Error err = detect::LogSourceMap::Load(mapping, &chosen)) return err;
    options.logSources = &chosen;
    options.mappingFile = mapping;
  }
  options.onWarning = [](const std::string& line) { Warnf("{}", line); };
  options.cacheFolder = RuleCacheFolder();
  if (errors::Error err = detect::RuleSet::Load(paths, options, &rules_, &report_)) return err;
  if (!rules_.Correlations().empty()) {
    std::vector<std::string> warnings;
    detect::CorrelationEngine engine = detect::MakeCorrelationEngine(rules_, &warnings);
    for (const std::string& w : warnings) Warnf("{}", w);
    // An engine of size 0 is dropped: with engine_ null, Matched returns its hits without
    // splitting them.
    if (engine.size() > 0) engine_ = std::make_unique<detect::CorrelationEngine>(std::move(engine));
    for (const auto& c : rules_.Correlations()) {
      const detect::CorrelationDefinition& d = c->Definition();
      // Collects each field name the correlations read once, in order of first use: group-by User
      // and Host with value field Host adds User, Host.
      std::vector<std::string> names = d.groupBy;
      names.insert(names.end(), d.valueFields.begin(), d.valueFields.end());
      for (const detect::FieldAlias& alias : d.aliases) {
        for (const auto& [rule, field] : alias.fields) names.push_back(field);
      }
      for (std::string& name : names) {
        if (std::find(correlationFields_.begin(), correlationFields_.end(), name) == correlationFields_.end()) {
          correlationFields_.push_back(std::move(name));
        }
      }
    }
  }
  firingCounts_ = std::make_unique<std::atomic<uint64_t>[]>(rules_.Correlations().size());
  // Each rule's key is made when the rule first matches: most never do.
  keyText_.assign(rules_.size(), std::string());
  // A once_flag cannot be moved, hence an array. The key texts get their full number of elements
  // before matching, so threads making different keys never resize the vector.
  keyMade_ = std::make_unique<std::once_flag[]>(rules_.size());
  counts_ = std::make_unique<std::atomic<uint64_t>[]>(rules_.size());
  static std::atomic<uint64_t> loads{0};
  // Numbers start at 1 and are shared by all Hunt objects, so a thread's fresh cache, with load 0,
  // cannot pass for the answers of this load.
  loadNumber_ = loads.fetch_add(1) + 1;
  active_ = true;
  return {};
}

// Remembers answers per thread, which needs no lock. A change of channel or a new load empties the
// slots, so the cache pays off when a thread sees runs of events from one channel.
Hunt::EventRules Hunt::RulesFor(std::string_view channel, int64_t eventID) const {
  // The answers for the thread's last channel, in slots by event id.
  struct Slot {
    int64_t eventID = 0;
    bool filled = false;
    EventRules rules;
  };
  struct Seen {
    uint64_t load = 0;
    std::string channel;
    std::array<Slot, 64> slots;
  };
  thread_local Seen seen;
  if (seen.load != loadNumber_ || seen.channel != channel) {
    seen.load = loadNumber_;
    seen.channel.assign(channel);
    for (Slot& s : seen.slots) s.filled = false;
  }
  // Ids that differ by a multiple of 64 share a slot: 4624 and 4688 both fall in slot 16 and
  // replace each other, so the id is compared too. The unsigned cast keeps a negative id in range.
  Slot& slot = seen.slots[static_cast<uint64_t>(eventID) % seen.slots.size()];
  if (slot.filled && slot.eventID == eventID) return slot.rules;
  EventRules rules;
  rules.need = rules_.Needs(channel, eventID);
  if (rules.need != detect::Need::Nothing) rules.search = rules_.TextSearchFor(channel, eventID);
  // No text to find: no rule can match.
  if (rules.need == detect::Need::Text && rules.search == nullptr) rules.need = detect::Need::Nothing;
  slot = {eventID, true, rules};
  return rules;
}

const std::vector<uint32_t>& Hunt::Detect(const evtx::SableMap& event) {
  return Detect(event.Channel(), event.EventID(), event);
}

namespace {

// Rules of the thread's last event that the correlation engine reads. Fed must be called on the
// thread that ran Detect, before its next Detect.
thread_local std::vector<uint32_t> fed;

}  // namespace

const std::vector<uint32_t>& Hunt::Fed() const { return fed; }
void Hunt::ClearFed() { fed.clear(); }

namespace {

thread_local std::vector<uint32_t> hits;
thread_local detect::MapEventView view;

}  // namespace

const std::vector<uint32_t>& Hunt::Detect(std::string_view channel, int64_t eventID, const evtx::SableMap& event,
                                          bool textChecked, const detect::RuleMarks* textFound) {
  // Cleared before the early returns, so an event without matches also leaves Fed empty.
  hits.clear();
  fed.clear();
  const detect::Need need = rules_.Needs(channel, eventID);
  if (need == detect::Need::Nothing) return hits;
  // The costly step of writing the event as JSON is taken only if the rules need text and the
  // caller has not searched it yet. If the text rules out a match, the fields are not examined.
  if (!textChecked && need == detect::Need::Text) {
    thread_local std::string json;
    json.clear();
    evtx::AppendJSON(json, event);
    if (!rules_.TextMayMatch(channel, eventID, json)) return hits;
  }
  view.Reset(event);
  return Matched(channel, eventID, textFound);
}

// Asks neither Needs nor the text search: it goes straight to matching, so a caller wanting those
// shortcuts takes them first, as with RulesFor.
const std::vector<uint32_t>& Hunt::Detect(std::string_view channel, int64_t eventID, const evtx::SableMap& event,
                                          const evtx::LeafValues& leaves, const detect::RuleMarks* textFound) {
  hits.clear();
  fed.clear();
  view.Reset(event, leaves, eventID);
  return Matched(channel, eventID, textFound);
}

// Expects hits to be empty and view to be set to the event, as both Detect forms leave them.
const std::vector<uint32_t>& Hunt::Matched(std::string_view channel, int64_t eventID,
                                           const detect::RuleMarks* textFound) {
  thread_local std::vector<uint32_t> printed;
  if (textFound != nullptr) {
    rules_.Match(channel, eventID, view, *textFound, &hits);
  } else {
    rules_.Match(channel, eventID, view, &hits);
  }
  if (hits.empty()) return hits;
  matchedEvents_.fetch_add(1, std::memory_order_relaxed);
  // Counted before the split below, so the tables include rules whose own matches are not printed.
  for (uint32_t rule : hits) counts_[rule].fetch_add(1, std::memory_order_relaxed);
  if (engine_ == nullptr) return hits;
  printed.clear();
  for (uint32_t rule : hits) {
    // The two tests are independent. If rules 3 and 7 match, and the engine reads 3 but does not
    // let it print, 7 is returned and 3 goes to Fed.
    if (engine_->PrintsOwnMatches(rule)) printed.push_back(rule);
    if (engine_->Reads(rule)) fed.push_back(rule);
  }
  return printed;
}

const std::string& Hunt::KeyText(uint32_t rule) const {
  // The first caller for a rule builds its key while others asking for the same rule wait; later
  // calls only read it.
  std::call_once(keyMade_[rule], [&] {
    AppendRuleKey(keyText_[rule], rules_.Info(rule));
    keyText_[rule].shrink_to_fit();
  });
  return keyText_[rule];
}

// Writes one copy of the line per rule, keeping what stands before the brace and after the object.
// With an event {"a":1} the result is {"@rule":{...},"a":1}; with {} it is {"@rule":{...}}. A line
// without a brace adds nothing.
void Hunt::AppendDetections(const std::vector<uint32_t>& hits, std::string_view line, std::string& out) const {
  const size_t brace = line.find('{');
  if (brace == std::string_view::npos) return;
  const std::string_view rest = line.substr(brace + 1);
  for (uint32_t rule : hits) {
    out.append(line.substr(0, brace));
    out.append(KeyText(rule));
    // The event's own keys follow, unless its object is empty.
    if (!rest.empty() && rest.front() != '}') out.push_back(',');
    out.append(rest);
  }
}

// Puts the same four keys as AppendRuleKey into the event itself, for callers that hold a map and
// not a JSON line.
void Hunt::AddRuleKey(evtx::SableMap& event, uint32_t rule) const {
  const detect::RuleInfo& info = rules_.Info(rule);
  auto key = std::make_unique<evtx::SableMap>(4);
  key->Set("id", evtx::SableElement(info.id));
  key->Set("level", evtx::SableElement(std::string(detect::LevelName(info.level))));
  evtx::TextList tags;
  tags.present = true;
  tags.items = info.tags;
  key->Set("tags", evtx::SableElement(std::move(tags)));
  key->Set("title", evtx::SableElement(info.title));
  event.Set("@rule", evtx::SableElement(std::move(key)));
}

namespace {

struct Row {
  const detect::RuleInfo* info;
  uint64_t count;
};

std::string TableOf(std::vector<Row> rows) {
  // Level outranks count: a high rule with 2 matches stands above a medium one with 50. Rows equal
  // in level, count and title keep their load order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.info->level != b.info->level) return a.info->level > b.info->level;
    if (a.count != b.count) return a.count > b.count;
    return a.info->title < b.info->title;
  });
  std::string out = "Level,Title,Id,Count\n";
  for (const Row& r : rows) {
    {
      // Quoted as the CSV form quotes its fields; the rows end as the
      // other statistics' do.
      evtx::json::JsonOut o(out);
      evtx::CSVOut row(o);
      row.Field(detect::LevelName(r.info->level));
      row.Field(r.info->title);
      row.Field(r.info->id);
      row.Field(std::to_string(r.count));
    }
    // The writers on this same string ended with the block above, so the direct append cannot mix
    // with theirs.
    out.push_back('\n');
  }
  return out;
}

}  // namespace

std::string Hunt::Table() const {
  std::vector<Row> rows;
  for (size_t i = 0; i < rules_.size(); ++i) {
    if (const uint64_t n = counts_[i].load(); n > 0) rows.push_back({&rules_.Info(i), n});
  }
  return TableOf(std::move(rows));
}

void Hunt::CountFiring(const detect::Firing& firing) {
  const auto& all = rules_.Correlations();
  for (size_t i = 0; i < all.size(); ++i) {
    // Compared by address, so the firing must point at a definition held by this rule set; one
    // that is not found is not counted.
    if (all[i].get() == firing.correlation) {
      firingCounts_[i].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

uint64_t Hunt::Firings() const {
  uint64_t n = 0;
  for (size_t i = 0; i < rules_.Correlations().size(); ++i) n += firingCounts_[i].load(std::memory_order_relaxed);
  return n;
}

std::string Hunt::CorrelationTable() const {
  std::vector<Row> rows;
  const auto& all = rules_.Correlations();
  for (size_t i = 0; i < all.size(); ++i) {
    if (const uint64_t n = firingCounts_[i].load(); n > 0) rows.push_back({&all[i]->Info(), n});
  }
  return TableOf(std::move(rows));
}

// Counts pairs of event and rule: one event matching three rules adds 3 here but 1 to
// matchedEvents_.
uint64_t Hunt::Detections() const {
  uint64_t n = 0;
  for (size_t i = 0; i < rules_.size(); ++i) n += counts_[i].load(std::memory_order_relaxed);
  return n;
}

std::string Hunt::EndLine() const {
  size_t skipped = 0;
  for (const auto& [reason, n] : report_.skipped) skipped += n;
  std::string line = fmt::format("Hunting done: {} rules loaded, {} skipped", report_.loaded, skipped);
  if (skipped > 0) {
    line += " (";
    bool first = true;
    for (const auto& [reason, n] : report_.skipped) {
      line += fmt::format("{}{}: {}", first ? "" : ", ", reason, n);
      first = false;
    }
    line += ")";
  }
  std::array<uint64_t, 5> byLevel{};
  // The level's numeric value, 0 to 4, is the index. The counters are read here and again in
  // Detections, so the parts add up to the total only once matching has stopped.
  for (size_t i = 0; i < rules_.size(); ++i) {
    if (const uint64_t n = counts_[i].load(); n > 0) byLevel[static_cast<size_t>(rules_.Info(i).level)] += n;
  }
  const uint64_t detections = Detections();
  line += fmt::format("; {} detections (", detections);
  // Highest level first, with zero counts shown too; the signed counter lets the loop end below 0.
  for (int level = 4; level >= 0; --level) {
    line += fmt::format("{}{}: {}", level == 4 ? "" : ", ", detect::LevelName(static_cast<detect::Level>(level)),
                        byLevel[static_cast<size_t>(level)]);
  }
  line += fmt::format("); {} events matched", matchedEvents_.load());
  return line;
}

}  // namespace tools
