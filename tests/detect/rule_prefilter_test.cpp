// The texts rules need in an event's JSON form never pass over an event a
// rule matches: every event of the shared samples and of the rule set's
// regression logs, matched against every shared Windows rule, each match
// found in the event's text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "detect/match/encodings.h"
#include "detect/match/map_event_view.h"
#include "detect/rules/required_literals.h"
#include "detect/rules/rule_set.h"
#include "detect/rules/text_prefilter.h"
#include "evtx/core/settings.h"
#include "evtx/format/file.h"
#include "evtx/pipeline/chunk_stream.h"
#include "evtx/render/csv_writer.h"
#include "evtx/render/render_plan.h"
#include "log/log.h"

namespace {

std::vector<std::string> Logs() {
  std::vector<std::string> logs;
  for (const std::string& root : {std::string(EVTX_SAMPLES_DIR), std::string(SIGMA_DIR) + "/regression_data"}) {
    if (!std::filesystem::is_directory(root)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().extension() == ".evtx") logs.push_back(e.path().string());
    }
  }
  std::sort(logs.begin(), logs.end());
  return logs;
}

// Every shared Windows rule, loaded once for the tests that need it; none
// without the rule set.
const detect::RuleSet* SharedRules() {
  static const detect::RuleSet* loaded = [] () -> const detect::RuleSet* {
    const std::string sigma = SIGMA_DIR;
    if (!std::filesystem::is_directory(sigma + "/rules/windows")) return nullptr;
    static detect::RuleSet rules;
    detect::LoadReport report;
    if (detect::RuleSet::Load({sigma + "/rules/windows", sigma + "/rules-threat-hunting/windows",
                               sigma + "/rules-emerging-threats"},
                              {}, &rules, &report)) {
      return nullptr;
    }
    return &rules;
  }();
  return loaded;
}

// Every chunk of `logs` through `maker` on one thread, the damaged
// samples' warnings (not what these tests are about) out of sight.
void DecodeQuietly(const std::vector<std::string>& logs, evtx::EventTextMaker& maker) {
  const int quiet = open("/dev/null", O_WRONLY);
  logging::SetOutputFd(quiet);
  {
    evtx::ChunkStream stream(logs, maker, 1);
    evtx::ChunkStream::Piece piece;
    while (stream.Next(&piece)) {
    }
  }
  logging::SetOutputFd(STDERR_FILENO);
  close(quiet);
}

TEST(RulePrefilter, NeverPassesOverAnEventARuleMatches) {
  const detect::RuleSet* shared = SharedRules();
  if (shared == nullptr) GTEST_SKIP() << "no rule set at " << SIGMA_DIR;
  const detect::RuleSet& rules = *shared;
  evtx::RenderInWorkers = false;
  // The damaged samples' warnings are not what this test is about.
  const int quiet = open("/dev/null", O_WRONLY);
  logging::SetOutputFd(quiet);
  detect::MapEventView view;
  std::vector<uint32_t> hits;
  size_t matched = 0, settledByText = 0;
  for (const std::string& log : Logs()) {
    auto [file, err] = evtx::OpenDirty(log);
    if (err) continue;
    auto events = file->FastEvents();
    while (auto event = events->Recv()) {
      const evtx::SableMap& map = **event;
      const std::string channel = map.Channel();
      const int64_t eventID = map.EventID();
      hits.clear();
      view.Reset(map);
      rules.Match(channel, eventID, view, &hits);
      if (hits.empty()) continue;
      ++matched;
      if (rules.Needs(channel, eventID) != detect::Need::Text) continue;
      ++settledByText;
      EXPECT_TRUE(rules.TextMayMatch(channel, eventID, evtx::ToJSON(map)))
          << log << " record " << map.EventRecordID() << ": rule " << rules.Info(hits[0]).id;
    }
  }
  logging::SetOutputFd(STDERR_FILENO);
  close(quiet);
  if (matched == 0) GTEST_SKIP() << "no sample log matched a rule";
  EXPECT_GT(settledByText, 0u);
}

// Where a plan fixes an event's text, its values searched apart from the
// fixed text lose nothing: every value of the event stands whole in one or
// the other.
class ValuesApart final : public evtx::EventTextMaker {
 public:
  void Add(evtx::DecodedEvent& event, evtx::ChunkText&) override {
    if (event.fragment() == nullptr) return;
    evtx::EventOnDemand on;
    if (!on.Begin(*event.fragment(), *event.chunk(), event.recordID())) return;
    std::string room;
    size_t used = 0;
    std::string_view fixed;
    std::atomic<uint64_t>* note = nullptr;
    if (!on.WriteValueTexts(0, room, &used, &fixed, &note)) return;
    const std::string_view values(room.data(), used);
    ++checked;
    view.Reset(on.Map());
    struct Texts {
      std::string_view fixed, values;
      std::vector<std::string>* missing;
    } texts{fixed, values, &missing};
    view.AnyValue(
        [](void* ctx, std::string_view text) {
          auto* t = static_cast<Texts*>(ctx);
          std::string json;
          evtx::AppendJSONString(json, text);
          const std::string_view escaped = std::string_view(json).substr(1, json.size() - 2);
          if (t->fixed.find(escaped) == std::string_view::npos && t->values.find(escaped) == std::string_view::npos) {
            t->missing->push_back(std::string(text));
          }
          return false;
        },
        &texts);
  }
  size_t checked = 0;
  std::vector<std::string> missing;
  detect::MapEventView view;
};

TEST(RulePrefilter, ValuesSearchedApartFromTheFixedTextAreAllThere) {
  std::vector<std::string> logs;
  for (const std::string& log : Logs()) {
    if (log.rfind(EVTX_SAMPLES_DIR, 0) == 0) logs.push_back(log);
  }
  if (logs.empty()) GTEST_SKIP() << "no samples at " << EVTX_SAMPLES_DIR;
  evtx::RenderInWorkers = false;
  ValuesApart maker;
  DecodeQuietly(logs, maker);
  EXPECT_GT(maker.checked, 1000u);
  EXPECT_TRUE(maker.missing.empty()) << maker.missing.size() << " values missing, the first: " << maker.missing[0];
}

// The search as the programs make it where a plan serves: the fixed text,
// then the values less the kinds no text sought can stand in (or the whole
// text where the values do not stand alone). It must find a text in every
// event a rule matches, and mark every rule that needs text and matches.
class SearchInParts final : public evtx::EventTextMaker {
 public:
  explicit SearchInParts(const detect::RuleSet& rules) : rules_(rules) {}
  void Add(evtx::DecodedEvent& event, evtx::ChunkText&) override {
    if (event.fragment() == nullptr) return;
    evtx::EventOnDemand on;
    if (!on.Begin(*event.fragment(), *event.chunk(), event.recordID())) return;
    const std::string channel(on.Channel());
    const int64_t eventID = on.EventID();
    const detect::Need need = rules_.Needs(channel, eventID);
    if (need == detect::Need::Nothing) return;
    const detect::TextSearch* search = rules_.TextSearchFor(channel, eventID);
    hits_.clear();
    view_.Reset(on.Map());
    rules_.Match(channel, eventID, view_, &hits_);
    const std::string where = std::string(event.Path()) + " record " + std::to_string(event.recordID());
    if (search == nullptr) {
      if (need == detect::Need::Text && !hits_.empty()) missed.push_back(where + ": no search");
      return;
    }
    size_t used = 0;
    std::string_view fixed;
    std::atomic<uint64_t>* note = nullptr;
    bool found = false;
    marks_.Clear();
    if (on.WriteValueTexts(search->PassedOver(), room_, &used, &fixed, &note)) {
      ++inParts;
      if (search->PassedOver() != 0) ++passingOver;
      const std::string_view values(room_.data(), used);
      found = search->AnyInFixed(fixed, note) || search->AnyIn(values);
      search->MarkFoundInFixed(fixed, &marks_);
      search->MarkFound(values, &marks_);
    } else if (evtx::WorkerForm == evtx::EventForm::JSON) {
      std::string json;
      on.AppendText(json);
      found = search->AnyIn(json);
      search->MarkFound(json, &marks_);
    } else {
      // A CSV row is no JSON text: such an event is tried on every rule.
      return;
    }
    if (hits_.empty()) return;
    (need == detect::Need::Text ? matchedByText : matchedByMap)++;
    if (need == detect::Need::Text && !found) missed.push_back(where + ": rule " + rules_.Info(hits_[0]).id);
    marked_.clear();
    rules_.Match(channel, eventID, view_, marks_, &marked_);
    if (marked_ != hits_) missed.push_back(where + ": marked rules match otherwise");
  }
  size_t matchedByText = 0, matchedByMap = 0, inParts = 0, passingOver = 0;
  std::vector<std::string> missed;

 private:
  const detect::RuleSet& rules_;
  detect::MapEventView view_;
  std::vector<uint32_t> hits_, marked_;
  detect::RuleMarks marks_;
  std::string room_;
};

// Where a plan serves an event, rules read it through the plan's map with
// the event's values in place of its placeholders: every field, every value
// and every rule's answer must be those of the event's own map.
class PlannedAsMade final : public evtx::EventTextMaker {
 public:
  explicit PlannedAsMade(const detect::RuleSet& rules) : rules_(rules) {}
  void Add(evtx::DecodedEvent& event, evtx::ChunkText&) override {
    if (event.fragment() == nullptr) return;
    evtx::EventOnDemand on;
    if (!on.Begin(*event.fragment(), *event.chunk(), event.recordID())) return;
    const evtx::LeafValues* leaves = nullptr;
    const evtx::SableMap* planned = on.PlannedMap(&leaves);
    if (planned == nullptr) return;
    ++checked;
    const std::string channel(on.Channel());
    const int64_t eventID = on.EventID();
    const evtx::SableMap& map = on.Map();
    made_.Reset(map);
    planned_.Reset(*planned, *leaves, eventID);
    const std::string where = std::string(event.Path()) + " record " + std::to_string(event.recordID());
    if (eventID != map.EventID()) differ.push_back(where + ": event id");
    for (const std::string& name : FieldNames(map)) {
      std::vector<std::string_view> a, b;
      const detect::FieldState sa = made_.Field(name, &a), sb = planned_.Field(name, &b);
      if (sa != sb || a != b) differ.push_back(where + ": field " + name);
    }
    if (AllValues(made_) != AllValues(planned_)) differ.push_back(where + ": values");
    if (rules_.Needs(channel, eventID) == detect::Need::Nothing) return;
    hitsMade_.clear();
    hitsPlanned_.clear();
    rules_.Match(channel, eventID, made_, &hitsMade_);
    rules_.Match(channel, eventID, planned_, &hitsPlanned_);
    matched += hitsMade_.empty() ? 0 : 1;
    if (hitsMade_ != hitsPlanned_) differ.push_back(where + ": rules matched");
  }
  size_t checked = 0, matched = 0;
  std::vector<std::string> differ;

 private:
  // The names rules may read of the event: its own keys, where they are
  // fields, without their spaces too, the System's names and one it lacks.
  static std::vector<std::string> FieldNames(const evtx::SableMap& map) {
    std::vector<std::string> names = {"EventID",      "Channel",       "Computer",      "Level",    "Task",
                                      "Opcode",       "Keywords",      "EventRecordID", "Version",  "Provider_Name",
                                      "Provider_Guid", "ProcessID",    "ThreadID",      "UserID",   "TimeCreated",
                                      "NoSuchField"};
    const auto add = [&names](const evtx::SableElement* e) {
      if (e == nullptr || !e->IsMap()) return;
      for (const auto& entry : e->map().entries()) {
        names.push_back(entry.key);
        std::string spaceless;
        for (char c : entry.key) {
          if (c != ' ') spaceless.push_back(c);
        }
        if (spaceless != entry.key) names.push_back(spaceless);
        if (entry.value.IsMap()) {
          for (const auto& inner : entry.value.map().entries()) names.push_back(inner.key);
        }
      }
    };
    const evtx::SableElement* e = map.Find("Event");
    if (e == nullptr || !e->IsMap()) return names;
    add(e->map().Find("EventData"));
    add(e->map().Find("UserData"));
    add(e->map().Find("System"));
    return names;
  }
  static std::vector<std::string> AllValues(const detect::MapEventView& view) {
    std::vector<std::string> values;
    view.AnyValue(
        [](void* ctx, std::string_view text) {
          static_cast<std::vector<std::string>*>(ctx)->emplace_back(text);
          return false;
        },
        &values);
    return values;
  }

  const detect::RuleSet& rules_;
  detect::MapEventView made_, planned_;
  std::vector<uint32_t> hitsMade_, hitsPlanned_;
};

TEST(RulePrefilter, APlannedEventReadsAsItsOwnMap) {
  const detect::RuleSet* rules = SharedRules();
  if (rules == nullptr) GTEST_SKIP() << "no rule set at " << SIGMA_DIR;
  const std::vector<std::string> logs = Logs();
  if (logs.empty()) GTEST_SKIP() << "no sample logs";
  evtx::RenderInWorkers = false;
  PlannedAsMade maker(*rules);
  DecodeQuietly(logs, maker);
  EXPECT_GT(maker.checked, 1000u);
  EXPECT_GT(maker.matched, 0u);
  EXPECT_TRUE(maker.differ.empty()) << maker.differ.size() << " events read otherwise, the first: " << maker.differ[0];
}

// A row of the event's computer and its data, as a program's columns may
// have it.
class SomeColumns final : public evtx::CSVLayout {
 public:
  void WriteRow(const evtx::SableMap& event, evtx::CSVFields& out) const override {
    const evtx::SableElement* e = event.Find("Event");
    const evtx::SableMap* m = e != nullptr && e->IsMap() ? &e->map() : nullptr;
    const evtx::SableElement* system = m != nullptr ? m->Find("System") : nullptr;
    out.ElementField(system != nullptr && system->IsMap() ? system->map().Find("Computer") : nullptr);
    out.ElementField(m != nullptr ? m->Find("EventData") : nullptr);
  }
};

// The same search with the events made into JSON text, or into CSV rows
// (whose plans keep the JSON form's pieces for it).
void SearchEveryLogInParts(evtx::EventForm form) {
  const detect::RuleSet* rules = SharedRules();
  if (rules == nullptr) GTEST_SKIP() << "no rule set at " << SIGMA_DIR;
  const std::vector<std::string> logs = Logs();
  if (logs.empty()) GTEST_SKIP() << "no sample logs";
  evtx::RenderInWorkers = false;
  static const SomeColumns columns;
  const evtx::EventForm was = evtx::WorkerForm;
  const evtx::CSVLayout* wasLayout = evtx::WorkerCSV;
  evtx::WorkerForm = form;
  evtx::WorkerCSV = &columns;
  SearchInParts maker(*rules);
  DecodeQuietly(logs, maker);
  evtx::WorkerForm = was;
  evtx::WorkerCSV = wasLayout;
  if (maker.matchedByText == 0 || maker.matchedByMap == 0) GTEST_SKIP() << "too few sample logs matched a rule";
  EXPECT_GT(maker.inParts, 0u);
  EXPECT_GT(maker.passingOver, 0u);
  EXPECT_TRUE(maker.missed.empty()) << maker.missed.size() << " events missed, the first: " << maker.missed[0];
}

TEST(RulePrefilter, TheSearchInPartsNeverPassesOverARuleThatMatches) { SearchEveryLogInParts(evtx::EventForm::JSON); }

TEST(RulePrefilter, TheSearchInPartsOfCSVRowsNeverPassesOverARuleThatMatches) {
  SearchEveryLogInParts(evtx::EventForm::CSV);
}

// Which kinds of values a search passes over, by the texts it seeks: only
// those whose every byte no text holds.
TEST(RulePrefilter, PassesOverTheValuesNoTextCanStandIn) {
  using evtx::ValueKind;
  struct Case {
    std::vector<std::string_view> texts;
    std::vector<ValueKind> searched, passedOver;
  };
  const std::vector<Case> cases = {
      {{"mimikatz", "sekurlsa::"},
       {ValueKind::ValueString, ValueKind::AnsiString, ValueKind::ValueReal64, ValueKind::ValueArrayUInt16},
       {ValueKind::ValueUInt16, ValueKind::ValueInt32, ValueKind::ValueHexInt64, ValueKind::ValueGUID,
        ValueKind::ValueSID, ValueKind::ValueFileTime, ValueKind::ValueSysTime, ValueKind::ValueBinary,
        ValueKind::ValueBool, ValueKind::ValueNull, ValueKind::ValueSizeT}},
      // Digits may stand in every number, time, GUID, SID and binary.
      {{"mimikatz", "4624"},
       {ValueKind::ValueUInt8, ValueKind::ValueInt64, ValueKind::ValueHexInt32, ValueKind::ValueGUID,
        ValueKind::ValueSID, ValueKind::ValueFileTime, ValueKind::ValueBinary},
       {ValueKind::ValueBool, ValueKind::ValueNull}},
      // Letters in either case: hex digits, the SID's "S", a time's "T".
      {{"0x1f"}, {ValueKind::ValueHexInt32, ValueKind::ValueSizeT}, {ValueKind::ValueBinary, ValueKind::ValueGUID}},
      {{"abcdef"}, {ValueKind::ValueBinary, ValueKind::ValueGUID, ValueKind::ValueHexInt64}, {ValueKind::ValueSID}},
      {{"s-1-5-18"}, {ValueKind::ValueSID}, {ValueKind::ValueGUID, ValueKind::ValueUInt32, ValueKind::ValueInt32}},
      {{"2020-01-01t00"}, {ValueKind::ValueFileTime, ValueKind::ValueSysTime}, {ValueKind::ValueSID}},
      {{"-12"}, {ValueKind::ValueInt16, ValueKind::ValueSID, ValueKind::ValueGUID}, {ValueKind::ValueUInt16}},
      {{"false"}, {ValueKind::ValueBool}, {ValueKind::ValueNull, ValueKind::ValueUInt64}},
      {{"null"}, {ValueKind::ValueNull}, {ValueKind::ValueBool}},
      // A quote stands around a value written as a JSON value of its own.
      {{"\""}, {ValueKind::ValueUInt16, ValueKind::ValueFileTime}, {ValueKind::ValueNull}},
      {{"\\x"}, {}, {ValueKind::ValueHexInt64, ValueKind::ValueUInt16, ValueKind::ValueNull}},
  };
  for (const Case& c : cases) {
    const evtx::ValueKindSet over = detect::KindsWithout(c.texts);
    for (ValueKind k : c.searched) EXPECT_FALSE(evtx::Holds(over, k)) << c.texts[0] << ": " << evtx::ValueLabel(k);
    for (ValueKind k : c.passedOver) EXPECT_TRUE(evtx::Holds(over, k)) << c.texts[0] << ": " << evtx::ValueLabel(k);
  }
}

}  // namespace

namespace {

detect::DetectionItem Item(std::string field, std::vector<std::string> values, std::vector<std::string> modifiers = {}) {
  detect::DetectionItem item;
  item.field = std::move(field);
  item.modifiers = std::move(modifiers);
  for (std::string& v : values) item.values.push_back({detect::RuleValue::Kind::String, std::move(v)});
  return item;
}

// The texts a rule needs: of an AND, the set that says most, where the
// provider's name (in every event of its provider) says least of all.
TEST(RulePrefilter, NeedsAnEncodedValueInOneOfItsForms) {
  std::vector<std::string> forms;
  detect::EncodeAll({detect::Encoding::Utf16Le, detect::Encoding::Base64Offset}, "Invoke-Expression", &forms);
  ASSERT_EQ(forms.size(), 3u);
  for (std::string& f : forms) {
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::sort(forms.begin(), forms.end());
  detect::DetectionItems detection;
  detection.selections = {{"first", {{Item("CommandLine", {"Invoke-Expression"}, {"wide", "base64offset", "contains"})}}}};
  detection.conditions = {"first"};
  detect::Condition condition;
  ASSERT_FALSE(detect::ParseCondition(detection.conditions, {"first"}, &condition));
  std::vector<std::string> texts;
  ASSERT_TRUE(detect::RequiredLiterals(condition, detection, &texts));
  EXPECT_EQ(texts, forms);
}

TEST(RulePrefilter, NeedsTheTextsThatSayMost) {
  struct Case {
    std::string condition;
    std::vector<std::vector<detect::DetectionItem>> first, second;  // the groups of `first` and `second`
    std::vector<std::string> want;                                  // empty: no texts needed
  };
  const auto provider = Item("Provider_Name", {"Service Control Manager"});
  const std::vector<Case> cases = {
      {"first", {{provider, Item("param1", {"Windows Defender", "Defender"})}}, {}, {"defender", "windows defender"}},
      {"first", {{provider, Item("EventID", {"7036"})}}, {}, {"service control manager"}},
      {"first and second", {{provider}}, {{Item("ServiceName", {"evil"}, {"contains"})}}, {"evil"}},
      {"second and first", {{provider}}, {{Item("ServiceName", {"x"}, {"endswith"})}}, {"x"}},
      // An OR holds the provider's name wherever one side needs it.
      {"first or second", {{provider}}, {{Item("ServiceName", {"evil"})}}, {"evil", "service control manager"}},
      {"first and not second", {{Item("provider_name", {"A"}), Item("ImagePath", {"\\b.exe"})}}, {{provider}},
       {"\\\\b.exe"}},
      // Characters beyond ASCII match only as written, so they are needed as
      // written, but for U+FFFD, which the JSON form may write escaped.
      {"first", {{Item("CommandLine", {"\xE2\xA0\x80\xE2\xA0\x80.exe"}, {"contains"})}}, {},
       {"\xE2\xA0\x80\xE2\xA0\x80.exe"}},
      {"first", {{Item("CommandLine", {"ab\xEF\xBF\xBD" "cdef"}, {"contains"})}}, {}, {"cdef"}},
      // With windash, any dash may stand in a dash's place.
      {"first", {{Item("CommandLine", {" -accepteula /x"}, {"contains", "windash"})}}, {}, {"accepteula "}},
      {"first", {{Item("CommandLine", {"\xE2\x80\x94s user"}, {"contains", "windash"})}}, {}, {"s user"}},
      // Encoded, a value is one of its encoded forms; UTF-16 alone is none.
      {"first", {{Item("CommandLine", {"IEX"}, {"base64", "contains"})}}, {}, {"suvy"}},
      {"first", {{Item("CommandLine", {"IEX"}, {"wide", "contains"})}}, {}, {}},
      // A group without texts leaves the selection without any.
      {"first", {{provider}, {Item("ImagePath", {"a.*"}, {"re"})}}, {}, {}},
  };
  for (const Case& c : cases) {
    detect::DetectionItems detection;
    detection.selections = {{"first", c.first}, {"second", c.second}};
    detection.conditions = {c.condition};
    detect::Condition condition;
    ASSERT_FALSE(detect::ParseCondition(detection.conditions, {"first", "second"}, &condition)) << c.condition;
    std::vector<std::string> texts;
    EXPECT_EQ(detect::RequiredLiterals(condition, detection, &texts), !c.want.empty()) << c.condition;
    if (!c.want.empty()) {
      EXPECT_EQ(texts, c.want) << c.condition;
    }
  }
}

}  // namespace

namespace {

std::vector<uint32_t> Marked(const detect::RuleMarks& marks) {
  std::vector<uint32_t> rules = marks.Rules();
  std::sort(rules.begin(), rules.end());
  return rules;
}

// What a shared text holds is kept, but a text that has come to stand in
// the same place is searched anew.
TEST(RulePrefilter, MarksOfASharedTextFollowItsBytes) {
  const detect::TextSearch search(1u << 30, {{"abcd", 1}, {"wxyz", 2}, {"mimikatz", 70}}, {{"q", 3}});
  const detect::TextSearch other(1u << 30 | 1, {{"abcd", 5}}, {});
  std::string text = "--abcd--mimikatz--";
  detect::RuleMarks marks;
  for (int twice = 0; twice < 2; ++twice) {
    marks.Clear();
    search.MarkFoundInFixed(text, &marks);
    EXPECT_EQ(Marked(marks), (std::vector<uint32_t>{1, 70}));
  }
  marks.Clear();
  other.MarkFoundInFixed(text, &marks);
  EXPECT_EQ(Marked(marks), (std::vector<uint32_t>{5}));
  const char* at = text.data();
  text.replace(2, 4, "WXYZ");
  text.replace(12, 1, "Q");
  ASSERT_EQ(text.data(), at);
  marks.Clear();
  search.MarkFoundInFixed(text, &marks);
  EXPECT_EQ(Marked(marks), (std::vector<uint32_t>{2, 3}));
  // Marks already made stay.
  search.MarkFound("abcd", &marks);
  EXPECT_EQ(Marked(marks), (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace
