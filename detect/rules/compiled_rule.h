// A rule compiled for matching: its condition once, and its selections
// once for each place its log source's events are found (each alternative
// has its own field renames, so its own compiled items).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detect/logsource/logsource_map.h"
#include "detect/match/event_view.h"
#include "detect/match/item_matcher.h"
#include "detect/rules/condition.h"
#include "detect/rules/detection.h"
#include "detect/rules/rule_node_codec.h"
#include "detect/rules/rule_set.h"

namespace detect {

class CompiledSelection {
 public:
  // Any group whose items all match.
  bool Match(const EventView& event) const {
    for (const auto& group : groups_) {
      bool all = true;
      for (const auto& item : group) {
        if (!item->Match(event)) {
          all = false;
          break;
        }
      }
      if (all) return true;
    }
    return false;
  }

 private:
  friend struct RuleCompiler;
  // Shared between alternatives that resolve an item to the same fields.
  std::vector<std::vector<std::shared_ptr<const ItemMatcher>>> groups_;
};

struct CompiledAlternative {
  // Folded to lower case: a view of the rule cache's bytes (a rule built
  // from a shape) or of a name kept for the run (KeptChannel).
  std::string_view channel;
  std::vector<int64_t> eventIds;   // the log source's own; empty: any
  std::vector<CompiledSelection> selections;
  // The event ids an event must have for the rule to match here (the
  // log source's, narrowed by literal EventID items of the detection);
  // anyEventId when nothing pins them.
  bool anyEventId = true;
  std::vector<int64_t> keyIds;
};

// What a rule whose matchers are made on first use keeps until then.
struct DeferredMatchers {
  DetectionItems detection;
  std::vector<LogSourceTarget> targets;
};

struct CompileProblems;

// What a rule built from the rule cache's shapes keeps until it is first
// needed, as the cache file (which the rule set keeps mapped) holds it: its
// names and tags, its condition, its alternatives' field renames (see
// rule_shape.cpp), and where the documents of its file are (the rest of its
// cache entry, with that rest's checksum; the file itself should they not
// be sound), of which its detection is that of rule document `document`.
struct DeferredShape {
  bool set = false;
  const std::string* path = nullptr;  // lives as long as the rule
  std::string_view head;
  std::string_view condition;
  std::string_view renames;
  std::string_view rest;
  uint64_t restSum = 0;
  uint32_t document = 0;
};

class CompiledRule {
 public:
  // Read it through Info(): a rule built from a shape makes it when first
  // asked.
  RuleInfo info;
  Condition condition;
  std::vector<CompiledAlternative> alternatives;
  // When `needsText`, every event the rule matches holds one of its texts
  // in its JSON form (see required_literals.h): `texts`, or for a rule
  // built from a shape, `shapeTexts` (ForEachText reads either).
  bool needsText = false;
  std::vector<std::string> texts;
  // The texts as the rule cache's shape holds them (a count, then each
  // text with its length), read where the cache lies mapped: a warm load
  // makes no string of them.
  std::string_view shapeTexts;

  // Calls `fn` with each of the rule's texts, in order.
  template <typename Fn>
  void ForEachText(Fn fn) const {
    for (const std::string& t : texts) fn(std::string_view(t));
    if (shapeTexts.empty()) return;
    ByteReader in(shapeTexts);
    for (uint64_t n = in.Varint(), i = 0; i < n && in.ok(); i++) fn(in.Text());
  }

  const RuleInfo& Info() const {
    if (!infoReady_.load(std::memory_order_acquire)) MakeInfo();
    return info;
  }

  // Whether the detection holds for an event of the alternative's log
  // source; the channel and event ids are the caller's to check.
  bool MatchDetection(size_t alternative, const EventView& event) const {
    if (!ready_.load(std::memory_order_acquire)) MakeMatchers();
    const auto& selections = alternatives[alternative].selections;
    return condition.Evaluate([&](uint32_t s) { return selections[s].Match(event); });
  }

  // Leaves the alternatives' selections to be compiled on the first match
  // (for a rule known to compile: see DeferRule).
  void Defer(std::unique_ptr<DeferredMatchers> deferred);
  // The same from a shape: nothing is parsed until the first match.
  void Defer(const DeferredShape& shape);

 private:
  // Compiles the deferred selections, once, whichever thread comes first.
  void MakeMatchers() const;
  // Compiles a shape's condition and selections; false (with the problem)
  // when they do not compile.
  bool MatchersFromShape(CompileProblems* problems) const;
  void MakeInfo() const;
  mutable std::atomic<bool> ready_{true};
  mutable std::atomic<bool> infoReady_{true};
  mutable std::unique_ptr<DeferredMatchers> deferred_;
  DeferredShape shape_;
};

// What went wrong compiling the items: errors (each a warning line) and,
// when only unsupported features stood in the way, their reason.
struct CompileProblems {
  std::vector<std::string> errors;
  std::string unsupported;
};

// Compiles the detection for every target; false when something could not
// be compiled (the problems say what).
bool CompileRule(const DetectionItems& detection, const std::vector<LogSourceTarget>& targets, CompiledRule* rule,
                 CompileProblems* problems);

// The alternatives of every target (channel, event ids and the ids the
// detection pins) with their selections left to be compiled on the rule's
// first match: for a rule that compiled without a problem before (the rule
// cache knows), which most runs never try against any event.
void DeferRule(DetectionItems detection, std::vector<LogSourceTarget> targets, CompiledRule* rule);

// What the lists of the last few channels met are, for code that files
// thousands of alternatives by channel: they name the same few by turns.
template <typename Lists>
class RecentChannels {
 public:
  // The lists of `channel`, from `lookUp` when it is not among the last.
  template <typename LookUp>
  Lists* Find(std::string_view channel, LookUp lookUp) {
    for (Seen& s : seen_) {
      if (s.lists != nullptr && s.channel == channel) return s.lists;
    }
    Seen& s = seen_[next_++ % kKept];
    s.channel = channel;
    s.lists = lookUp();
    return s.lists;
  }

 private:
  static constexpr size_t kKept = 4;
  struct Seen {
    std::string_view channel;  // the rule's own, which outlives this
    Lists* lists = nullptr;
  };
  Seen seen_[kKept];
  size_t next_ = 0;
};

// ASCII lower case, as channels are compared.
std::string FoldChannel(std::string_view channel);
// The same text, kept until the program ends: the log source mappings name
// a few dozen channels, which thousands of alternatives view instead of
// each keeping a copy. Safe to call from many threads at once.
std::string_view KeptChannel(std::string_view folded);

}  // namespace detect
