/*
 * Runs correlations as a graph: base rules are the first nodes, correlations follow, and feeds
 * lists the correlation positions that take each node's matches. The constructor resolves
 * references and orders the correlations so that each comes after those it names. OnMatch first
 * sweeps out the windows that are over, then goes through Deliver and Feed, which count the match
 * in its group. Fire writes the line and delivers the firing onward as a match. Firings go only to
 * later correlations, so the recursion ends and leaves the group being fed alone.
 */
#include "detect/correlation/correlation_engine.h"

#include <algorithm>
#include <list>
#include <unordered_map>

#include "detect/correlation/correlation_line.h"
#include "detect/correlation/correlation_window.h"

namespace detect {

using correlation_window::CountedMatch;
using correlation_window::EventMark;
using correlation_window::GroupField;
using correlation_window::Window;
using correlation_window::WindowResult;

namespace {

// Sums stop at the ends of the range instead of wrapping: INT64_MAX - 1 plus 5 gives INT64_MAX. On
// overflow the sign of b tells which end was passed.
int64_t AddSat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t SubSat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? INT64_MIN : INT64_MAX;
  return r;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A firing, as an event of the correlation that names it: its group-by
// fields and their values.
class GroupEventView : public EventView {
 public:
  // Borrows the fields of the firing group, so that group may be erased only after Fire has
  // delivered the firing.
  explicit GroupEventView(const std::vector<GroupField>& fields) : fields_(fields) {}
  FieldState Field(std::string_view name, FieldValues* out) const override {
    out->clear();
    for (const GroupField& f : fields_) {
      // Compared with the group-by name as the fired correlation writes it, not with the aliased
      // field the value was read from.
      if (f.name != name) continue;
      for (const std::string& v : f.values) out->push_back(v);
      return FieldState::Values;
    }
    return FieldState::Absent;
  }
  bool AnyValue(bool (*fn)(void* ctx, std::string_view text), void* ctx) const override {
    for (const GroupField& f : fields_) {
      for (const std::string& v : f.values) {
        if (fn(ctx, v)) return true;
      }
    }
    return false;
  }

 private:
  const std::vector<GroupField>& fields_;
};

struct Group {
  Group(CorrelationType type, size_t slots, bool sliding, int64_t least) : window(type, slots, sliding, least) {}
  std::string key;
  std::vector<GroupField> fields;
  int64_t openTime = 0;
  int64_t lastTime = 0;
  Window window;
};

// One correlation that runs.
struct Running {
  const CorrelationRule* rule = nullptr;
  uint32_t node = 0;              // its index among the rules correlations name
  std::vector<uint32_t> targets;  // the node each of its rules names
  // The event fields read for each of its rules, aliases applied.
  std::vector<std::vector<std::string>> groupFields;
  std::vector<std::vector<std::string>> valueFields;
  bool sliding = true;
  int64_t span = 0;
  // Groups oldest first: by latest match when sliding, by opening when fixed,
  // so that the ones whose window is over are always at the front.
  std::list<Group> groups;
  // The keys are views into Group::key. List nodes stay in place when groups are spliced or others
  // erased, so views and iterators hold, but an entry must be erased before its group.
  std::unordered_map<std::string_view, std::list<Group>::iterator, TextHash, std::equal_to<>> index;
  // Scratch, kept for its capacity; each correlation has its own, as a
  // firing feeds the correlations that name it while one is being fed.
  std::string key;
  std::string valueKey;
  FieldValues values;
};

// Field values as one part of a group key: each length-prefixed, so that
// no two lists of values give the same key.
void AppendKeyPart(std::string& key, const FieldValues& values) {
  auto put32 = [&](uint32_t n) { key.append(reinterpret_cast<const char*>(&n), sizeof n); };
  // The count marks where one field ends: without it, fields with the values (a, b) and (c) would
  // give the same key as (a) and (b, c).
  put32(static_cast<uint32_t>(values.size()));
  for (std::string_view v : values) {
    put32(static_cast<uint32_t>(v.size()));
    key.append(v);
  }
}

// The values of `fields` in the event as a key; false when one is missing.
bool ReadKey(const std::vector<std::string>& fields, const EventView& view, FieldValues* values, std::string* key) {
  // With no fields the key stays empty and the result is true, so a correlation without group-by
  // keeps its matches in one group.
  key->clear();
  for (const std::string& f : fields) {
    if (view.Field(f, values) != FieldState::Values || values->empty()) return false;
    AppendKeyPart(*key, *values);
  }
  return true;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

struct CorrelationEngine::Impl {
  size_t baseCount = 0;
  std::vector<Running> running;  // each after the correlations it names
  // By node (base rules, then correlations): the (running index, rule
  // position) its matches feed, positions of one correlation from the last,
  // so that one event never follows itself in a temporal_ordered run.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> feeds;
  std::vector<bool> printed;  // by node
  std::vector<std::string> sources;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> sourceIndex;
  // The index found last; UINT32_MAX lies past the end of sources, so the first lookup goes to the
  // map.
  uint32_t lastSource = UINT32_MAX;
  int64_t now = INT64_MIN;
  std::vector<Firing>* firings = nullptr;

  uint32_t Intern(std::string_view source);
  size_t Sweep(int64_t until, std::string* out);
  size_t Deliver(uint32_t node, int64_t time, const EventView& view, const CountedMatch& match, std::string* out);
  size_t Feed(Running& r, uint32_t slot, int64_t time, const EventView& view, const CountedMatch& match,
              std::string* out);
  size_t Close(Running& r, Group& g, std::string* out);
  size_t Fire(Running& r, Group& g, int64_t lower, std::string* out);
};

uint32_t CorrelationEngine::Impl::Intern(std::string_view source) {
  if (lastSource < sources.size() && sources[lastSource] == source) return lastSource;
  auto it = sourceIndex.find(source);
  if (it == sourceIndex.end()) {
    sources.emplace_back(source);
    it = sourceIndex.emplace(sources.back(), static_cast<uint32_t>(sources.size() - 1)).first;
  }
  lastSource = it->second;
  return lastSource;
}


// Feed may come back here through Fire with the fired correlation's node; feeds lead only to later
// entries of running, so this ends.
size_t CorrelationEngine::Impl::Deliver(uint32_t node, int64_t time, const EventView& view,
                                        const CountedMatch& match, std::string* out) {
  size_t fired = 0;
  for (const auto& [k, slot] : feeds[node]) fired += Feed(running[k], slot, time, view, match, out);
  return fired;
}

// Counts one match in its group and, when sliding, tries the condition at once. The slot is the
// rule's position in the correlation and picks the field names to read.
size_t CorrelationEngine::Impl::Feed(Running& r, uint32_t slot, int64_t time, const EventView& view,
                                     const CountedMatch& match, std::string* out) {
  const CorrelationDefinition& def = r.rule->Definition();
  // Both keys are read before a group is touched, so an event that lacks a field neither opens a
  // group nor moves one on.
  if (!ReadKey(r.groupFields[slot], view, &r.values, &r.key)) return 0;
  r.valueKey.clear();
  if (def.type == CorrelationType::ValueCount && !ReadKey(r.valueFields[slot], view, &r.values, &r.valueKey)) {
    return 0;
  }

  size_t fired = 0;
  auto found = r.index.find(std::string_view(r.key));
  // For a window opened at 100 with a span of 60, a match at 160 still joins and one at 161 closes
  // it.
  if (found != r.index.end() && !r.sliding && time > AddSat(found->second->openTime, r.span)) {
    // Its window ended before this match (one that came late through
    // another correlation): tried and closed first.
    auto it = found->second;
    fired += Close(r, *it, out);
    r.index.erase(found);
    r.groups.erase(it);
    found = r.index.end();
  }
  std::list<Group>::iterator it;
  if (found == r.index.end()) {
    r.groups.emplace_back(def.type, def.rules.size(), r.sliding, def.condition.LeastCount());
    it = std::prev(r.groups.end());
    it->key = r.key;
    it->openTime = time;
    it->lastTime = time;
    it->fields.reserve(def.groupBy.size());
    for (size_t i = 0; i < def.groupBy.size(); ++i) {
      // Read again, as ReadKey leaves only the last field's values in the buffer.
      view.Field(r.groupFields[slot][i], &r.values);
      GroupField f;
      // Kept under the group-by name, so the line and the correlations naming this one see the
      // same name whichever rule opened the group.
      f.name = def.groupBy[i];
      f.values.assign(r.values.begin(), r.values.end());
      it->fields.push_back(std::move(f));
    }
    r.index.emplace(it->key, it);
  } else {
    it = found->second;
    // Moving the group to the back keeps the list ordered by latest match, and splice leaves the
    // iterator in the index valid. Fixed groups keep their order of opening.
    if (r.sliding) r.groups.splice(r.groups.end(), r.groups, it);
    // A firing delivered as a match carries the time of its last event, which can lie before
    // lastTime.
    it->lastTime = std::max(it->lastTime, time);
  }
  Group& g = *it;
  const int64_t lower = r.sliding ? SubSat(time, r.span) : g.openTime;
  if (r.sliding) g.window.Evict(lower);
  g.window.Add(slot, r.valueKey, match, lower);
  // A fixed window gives 0 here, which leaves its condition to Close. Asking for more than 0 also
  // keeps a bound such as gte 0 from firing on nothing.
  if (const int64_t count = r.sliding ? g.window.Count(lower) : 0; count > 0 && def.condition.Holds(count)) {
    fired += Fire(r, g, lower, out);
    r.index.erase(std::string_view(g.key));
    r.groups.erase(it);
  }
  return fired;
}

// Tries the condition of a fixed window that is over. A count of 0 does not fire even under a
// bound such as lt 5. The caller erases the group afterwards.
size_t CorrelationEngine::Impl::Close(Running& r, Group& g, std::string* out) {
  const int64_t count = g.window.Count(g.openTime);
  if (count <= 0 || !r.rule->Definition().condition.Holds(count)) return 0;
  return Fire(r, g, g.openTime, out);
}

// Returns the lines written here and by the correlations fed in turn, so a firing that is not
// printed adds nothing of its own.
size_t CorrelationEngine::Impl::Fire(Running& r, Group& g, int64_t lower, std::string* out) {
  WindowResult result;
  g.window.Result(lower, &result);
  size_t fired = 0;
  if (printed[r.node]) {
    correlation_window::AppendFiringLine(*out, r.rule->Info(), r.rule->Definition().type, g.fields, result, sources);
    fired = 1;
    if (firings != nullptr) {
      Firing& f = firings->emplace_back();
      f.correlation = r.rule;
      f.count = result.count;
      f.first = result.first;
      f.last = result.last;
      for (const GroupField& field : g.fields) f.group.emplace_back(field.name, field.values);
    }
  }
  if (!feeds[r.node].empty()) {
    CountedMatch match;
    match.time = result.last;
    // The events are moved out of the result, so this must come after the line is written. The
    // shared pointer lets several windows hold one list.
    match.nested = std::make_shared<const std::vector<EventMark>>(std::move(result.events));
    GroupEventView view(g.fields);
    fired += Deliver(r.node, result.last, view, match, out);
  }
  return fired;
}

// Takes the correlations in running order, so a firing from an early one reaches the windows of a
// later one before those are swept.
size_t CorrelationEngine::Impl::Sweep(int64_t until, std::string* out) {
  size_t fired = 0;
  for (Running& r : running) {
    while (!r.groups.empty()) {
      Group& g = r.groups.front();
      const int64_t end = AddSat(r.sliding ? g.lastTime : g.openTime, r.span);
      // A window that ends at 160 stays when until is 160 and goes at 161, since a match at its
      // very end still belongs to it.
      if (end >= until) break;
      // A sliding condition was already tried at each match, so its group is dropped without
      // another try.
      if (!r.sliding) fired += Close(r, g, out);
      r.index.erase(std::string_view(g.key));
      r.groups.pop_front();
    }
  }
  return fired;
}

// Correlation i is node baseRuleCount + i: with 10 base rules, correlation 2 is node 12. A
// correlation that cannot run gets a text in problem, which keeps it out of the later steps and
// becomes its warning.
CorrelationEngine::CorrelationEngine(std::vector<const CorrelationRule*> correlations, size_t baseRuleCount,
                                     const BaseRuleResolver& resolve, std::vector<std::string>* warnings)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.baseCount = baseRuleCount;
  const size_t n = correlations.size();
  const size_t nodes = baseRuleCount + n;

  auto nodeOf = [&](std::string_view ref, uint32_t* node) {
    uint32_t base = 0;
    if (resolve && resolve(ref, &base) && base < baseRuleCount) {
      *node = base;
      return true;
    }
    // All ids are tried before any name, so an id wins over another correlation's equal name;
    // among equals the first listed wins.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t j = 0; j < n; ++j) {
        const RuleInfo& info = correlations[j]->Info();
        const std::string& text = pass == 0 ? info.id : info.name;
        if (!text.empty() && text == ref) {
          *node = static_cast<uint32_t>(baseRuleCount + j);
          return true;
        }
      }
    }
    return false;
  };

  std::vector<std::vector<uint32_t>> targets(n);
  std::vector<std::vector<std::vector<std::string>>> groupFields(n), valueFields(n);
  std::vector<std::string> problem(n);
  for (size_t i = 0; i < n; ++i) {
    const CorrelationDefinition& def = correlations[i]->Definition();
    for (const std::string& ref : def.rules) {
      uint32_t node = 0;
      if (!nodeOf(ref, &node)) {
        problem[i] = "refers to " + Quoted(ref) + ", which is no rule loaded";
        break;
      }
      if (node == baseRuleCount + i) {
        problem[i] = "refers to itself";
        break;
      }
      // Stays in step with def.rules: targets[i][s] is the node of def.rules[s], which the alias
      // lookups below rely on.
      targets[i].push_back(node);
    }
    if (!problem[i].empty()) continue;
    // Each alias entry names one of the correlation's rules, as written in
    // its rules or by another of that rule's names.
    auto fieldFor = [&](size_t slot, const std::string& name, std::string* field) -> bool {
      *field = name;
      for (const FieldAlias& alias : def.aliases) {
        if (alias.name != name) continue;
        for (const auto& [ref, aliased] : alias.fields) {
          uint32_t node = 0;
          if (ref == def.rules[slot] || (nodeOf(ref, &node) && node == targets[i][slot])) {
            *field = aliased;
            return true;
          }
        }
      }
      return true;
    };
    for (const FieldAlias& alias : def.aliases) {
      for (const auto& [ref, aliased] : alias.fields) {
        bool named = false;
        uint32_t node = 0;
        const bool resolved = nodeOf(ref, &node);
        for (size_t s = 0; s < def.rules.size(); ++s) {
          named = named || ref == def.rules[s] || (resolved && node == targets[i][s]);
        }
        if (!named) {
          problem[i] = "has the alias " + Quoted(alias.name) + " for " + Quoted(ref) + ", which is not among its rules";
        }
      }
    }
    if (!problem[i].empty()) continue;
    groupFields[i].resize(def.rules.size());
    valueFields[i].resize(def.rules.size());
    for (size_t s = 0; s < def.rules.size(); ++s) {
      for (const std::string& g : def.groupBy) fieldFor(s, g, &groupFields[i][s].emplace_back());
      for (const std::string& v : def.valueFields) fieldFor(s, v, &valueFields[i][s].emplace_back());
    }
  }

  // A correlation that names one left out goes too; then each is placed
  // after the correlations it names, and what cannot be placed is in a loop.
  for (bool changed = true; changed;) {
    // Repeats until a pass changes nothing, as a correlation may stand before the one it names.
    // When A names B, B names C and C is left out, the first pass marks B and the second marks A.
    changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (!problem[i].empty()) continue;
      for (uint32_t t : targets[i]) {
        if (t >= baseRuleCount && !problem[t - baseRuleCount].empty()) {
          problem[i] = "refers to the correlation " + Quoted(correlations[t - baseRuleCount]->Info().title) +
                       ", which is left out";
          changed = true;
          break;
        }
      }
    }
  }
  std::vector<bool> placed(n);
  std::vector<size_t> order;
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < n; ++i) {
      if (placed[i] || !problem[i].empty()) continue;
      bool ready = true;
      // Base rules need no placing. Members of a loop wait for one another, so they stay unplaced,
      // as does whatever names them.
      for (uint32_t t : targets[i]) ready = ready && (t < baseRuleCount || placed[t - baseRuleCount]);
      if (ready) {
        placed[i] = true;
        order.push_back(i);
        progress = true;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (problem[i].empty() && !placed[i]) problem[i] = "is in a loop of correlations, or refers to one";
    if (!problem[i].empty() && warnings) {
      const RuleInfo& info = correlations[i]->Info();
      warnings->push_back(info.path + ": correlation " + Quoted(info.title) + " " + problem[i]);
    }
  }

  m.feeds.resize(nodes);
  std::vector<bool> named(nodes), generated(nodes);
  m.running.reserve(order.size());
  for (size_t i : order) {
    const CorrelationDefinition& def = correlations[i]->Definition();
    Running r;
    r.rule = correlations[i];
    r.node = static_cast<uint32_t>(baseRuleCount + i);
    r.targets = targets[i];
    r.groupFields = std::move(groupFields[i]);
    r.valueFields = std::move(valueFields[i]);
    // With lower bounds only, further matches cannot undo a condition that holds, so it need not
    // wait for the final count.
    r.sliding = def.condition.OnlyLowerBounds();
    r.span = def.timespanNanos;
    const uint32_t k = static_cast<uint32_t>(m.running.size());
    // Two references can resolve to one node, say node 3 by id and by name. Then feeds[3] gets (k,
    // 1) before (k, 0), and an event reaches position 1 before it has counted at position 0.
    for (size_t s = r.targets.size(); s > 0; --s) {
      const uint32_t t = r.targets[s - 1];
      m.feeds[t].emplace_back(k, static_cast<uint32_t>(s - 1));
      // Only correlations that run mark their targets, so a rule named just by ones left out still
      // prints its own matches.
      named[t] = true;
      generated[t] = generated[t] || def.generate;
    }
    m.running.push_back(std::move(r));
  }
  m.printed.resize(nodes);
  for (size_t node = 0; node < nodes; ++node) m.printed[node] = !named[node] || generated[node];
}

CorrelationEngine::~CorrelationEngine() = default;
CorrelationEngine::CorrelationEngine(CorrelationEngine&&) noexcept = default;
CorrelationEngine& CorrelationEngine::operator=(CorrelationEngine&&) noexcept = default;

size_t CorrelationEngine::size() const { return impl_->running.size(); }

bool CorrelationEngine::Reads(uint32_t baseRule) const {
  return baseRule < impl_->baseCount && !impl_->feeds[baseRule].empty();
}

bool CorrelationEngine::PrintsOwnMatches(uint32_t baseRule) const {
  return baseRule >= impl_->baseCount || impl_->printed[baseRule];
}

// Time moves on and windows close before the match is fed, so a match past a window's end is not
// counted in it.
size_t CorrelationEngine::OnMatch(uint32_t baseRule, int64_t timeNanos, const EventView& event, const EventRef& ref,
                                  std::string* out) {
  Impl& m = *impl_;
  // After a match at 200, one at 150 counts at 200, so time does not go back for the sweep.
  if (timeNanos < m.now) timeNanos = m.now;
  m.now = timeNanos;
  // Any match moves time on, so windows close on time even when it is
  // another rule's.
  size_t fired = m.Sweep(timeNanos, out);
  if (!Reads(baseRule)) return fired;
  CountedMatch match;
  match.time = timeNanos;
  match.event = EventMark{timeNanos, m.Intern(ref.source), ref.recordID};
  fired += m.Deliver(baseRule, timeNanos, event, match, out);
  return fired;
}

// Raises now as well, so a later match with an earlier time counts at this one.
size_t CorrelationEngine::AdvanceTo(int64_t timeNanos, std::string* out) {
  Impl& m = *impl_;
  if (timeNanos < m.now) return 0;
  m.now = timeNanos;
  return m.Sweep(timeNanos, out);
}

// Empties the correlations in running order, so what an early one fires here still reaches the
// later ones before their groups go. Sliding groups are dropped untried.
size_t CorrelationEngine::Finish(std::string* out) {
  Impl& m = *impl_;
  size_t fired = 0;
  for (Running& r : m.running) {
    while (!r.groups.empty()) {
      Group& g = r.groups.front();
      if (!r.sliding) fired += m.Close(r, g, out);
      r.index.erase(std::string_view(g.key));
      r.groups.pop_front();
    }
  }
  m.now = INT64_MIN;
  // The indexes of sources may start over only because the groups holding marks that use them are
  // gone by now.
  m.sources.clear();
  m.sourceIndex.clear();
  m.lastSource = UINT32_MAX;
  return fired;
}

// The vector is borrowed: it must outlive its use here, and Finish does not let go of it.
void CorrelationEngine::RecordFirings(std::vector<Firing>* firings) { impl_->firings = firings; }

size_t CorrelationEngine::OpenGroups() const {
  size_t n = 0;
  for (const Running& r : impl_->running) n += r.groups.size();
  return n;
}

}  // namespace detect
