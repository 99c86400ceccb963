// Real event log files from the shared samples: embedded Binary XML as
// Windows writes it, and a black-box cross-check of decoded values against
// evtxexport (libevtx-utils). Each test skips when its inputs are absent.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <regex>

#include "tests/evtx/binxml_support.h"

namespace evtx::testing {
namespace {

// The %4 is a literal part of the file name: Windows writes it where the channel name has a slash.
const char kCAPI2[] = "E_Windows_system32_winevt_logs_Microsoft-Windows-CAPI2%4Operational.evtx";

// Every event of a file that decodes without error, in chunk and record order.
std::vector<SableMapPtr> DecodeFile(const Bytes& file) {
  // Chunks whose header or tables fail add nothing, and neither does an event that fails, so a
  // position in the result is not a record number. Callers that need one record look it up by
  // EventRecordID().
  std::vector<SableMapPtr> out;
  for (const Bytes& data : SplitChunks(file)) {
    auto c = std::make_shared<Chunk>();
    c->Offset = 0;
    c->Data.assign(data.begin(), data.end());
    DecodeChunkHeader(c->Data.data(), &c->Header);
    if (c->Header.Validate() || ParseChunkTables(*c, false)) continue;
    EventDecoder decoder(*c);
    for (int32_t at : c->EventOffsets) {
      auto r = decoder.Decode(at);
      // An event counts only with a map and no error; a map that arrives together with an error is
      // dropped.
      if (r.map && !r.err) out.push_back(std::move(r.map));
    }
  }
  return out;
}

std::string JSONAt(const SableMap& m, std::string_view path) {
  // A path that leads nowhere gives the bare word missing, which cannot be confused with a stored
  // string: that would come back from AppendJSON in quotes.
  const SableElement* e = m.Get(Path(path), nullptr);
  if (e == nullptr) return "missing";
  std::string out;
  AppendJSON(out, *e);
  return out;
}

TEST(SamplesTest, CAPI2UserDataConvertsToItsElements) {
  auto file = ReadSample(kCAPI2);
  if (!file) GTEST_SKIP() << "no " << kCAPI2 << " in " << EVTX_SAMPLES_DIR;
  LogCapture quiet(logging::LCritical);
  const auto events = DecodeFile(*file);
  // Fatal on failure, because events[0] is read next.
  ASSERT_GT(events.size(), 300u);
  // As evtxexport shows the first event's UserData.
  EXPECT_EQ(JSONAt(*events[0], "Event/UserData"),
            R"({"WinVerifyTrustStart":{"CorrelationAuxInfo":{"SeqNumber":"1",)"
            R"("TaskId":"{1CB1FE4B-D685-48FC-A3FA-42893E4C1717}"},"EventAuxInfo":{"ProcessName":"Setup.exe"}}})");
  for (const auto& e : events) {
    const SableElement* u = e->Get(Path("Event/UserData"), nullptr);
    // The pointer and the kind must hold before map() is called, so these two are fatal while the
    // size check is not.
    ASSERT_NE(u, nullptr) << ToJSON(*e);
    ASSERT_TRUE(u->IsMap()) << ToJSON(*e);
    EXPECT_EQ(u->map().size(), 1u) << ToJSON(*e);
  }
}

// --- cross-check against evtxexport ---

std::string Run(const std::string& command) {
  // A failed popen and a command that prints nothing both give an empty string, and the exit
  // status is discarded, so callers can judge a command by its output alone.
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The shell's command -v prints where a program was found and nothing when there is none, so empty
// output means it is not installed.
bool HaveEvtxexport() { return !Run("command -v evtxexport 2>/dev/null").empty(); }

std::string XmlUnescape(std::string s) {
  // The order matters: &amp; has to come last. The text &amp;lt; stands for &lt;, and undoing the
  // ampersand first would turn it into a bare < in the same call.
  static const std::pair<std::string, std::string> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : kEntities) {
    // The search resumes behind the replacement. Starting again at the same place would take the &
    // just written for the start of another entity, so &amp;amp; would shrink to & instead of
    // &amp;.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

// What evtxexport shows of one event.
struct Shown {
  // A field stays empty when its pattern found nothing in the event.
  std::string eventID, time, computer;
  std::map<std::string, std::string> data;  // named Data elements with plain text
};

std::map<int64_t, Shown> EvtxexportEvents(const std::string& path) {
  std::map<int64_t, Shown> out;
  // Error output is discarded; a run that fails gives no events, which the caller rejects as an
  // empty map.
  const std::string xml = Run("evtxexport -f xml '" + path + "' 2>/dev/null");
  static const std::regex kRecordID("<EventRecordID>(\\d+)</EventRecordID>");
  static const std::regex kEventID("<EventID[^>]*>(\\d+)</EventID>");
  static const std::regex kTime("SystemTime=\"([^\"]+)\"");
  static const std::regex kComputer("<Computer>([^<]*)</Computer>");
  // Matches elements whose one attribute is Name and whose content has no markup; unnamed and
  // self-closed Data elements are passed over.
  static const std::regex kData("<Data Name=\"([^\"]+)\">([^<]*)</Data>");
  // The space after the name keeps <EventData> and <EventID> from being taken for the start of an
  // event.
  size_t start = xml.find("<Event ");
  while (start != std::string::npos) {
    const size_t end = xml.find("</Event>", start);
    if (end == std::string::npos) break;
    // The match results hold iterators into this copy, so it has to live as long as m is read.
    const std::string ev = xml.substr(start, end - start);
    std::smatch m;
    // Without a record ID there is no key to compare under, so the event is left out.
    if (std::regex_search(ev, m, kRecordID)) {
      Shown s;
      const int64_t id = std::stoll(m[1]);
      // Each search overwrites m, so its group is copied out before the next one runs.
      if (std::regex_search(ev, m, kEventID)) s.eventID = m[1];
      if (std::regex_search(ev, m, kTime)) s.time = m[1];
      if (std::regex_search(ev, m, kComputer)) s.computer = XmlUnescape(m[1]);
      for (auto it = std::sregex_iterator(ev.begin(), ev.end(), kData); it != std::sregex_iterator(); ++it) {
        s.data[(*it)[1]] = XmlUnescape((*it)[2]);
      }
      out[id] = std::move(s);
    }
    start = xml.find("<Event ", end);
  }
  return out;
}

// evtxexport writes GUIDs in braces and hexadecimal numbers padded to their
// type's width; the values are the same.
bool SameValue(const std::string& ours, const std::string& theirs) {
  // 38 characters are the 36 of a GUID and its two braces; the inner part must then match exactly,
  // letter case included.
  if (theirs.size() == 38 && theirs.front() == '{' && theirs.back() == '}') return ours == theirs.substr(1, 36);
  // Here rfind at position 0 is a prefix test. For example 0x001f and 0x0000001f differ as text
  // but both parse to 31.
  if (ours.rfind("0x", 0) == 0 && theirs.rfind("0x", 0) == 0) {
    return std::stoull(ours, nullptr, 16) == std::stoull(theirs, nullptr, 16);
  }
  return ours == theirs;
}

UTCTime Instant(const std::string& rfc3339) {
  // Times are compared as instants, so a fraction of .5 equals .500000000. An unreadable time
  // marks the test as failed but does not stop it.
  UTCTime t;
  if (ParseRFC3339(rfc3339, &t)) ADD_FAILURE() << "bad time " << rfc3339;
  return t;
}

// Attribute values of several records (an entity reference, text, an
// entity reference) no longer fail their element: every record converts.
TEST(SamplesTest, CAPI2AttributeValuesOfSeveralRecords) {
  auto file = ReadSample(kCAPI2);
  if (!file) GTEST_SKIP() << "no " << kCAPI2 << " in " << EVTX_SAMPLES_DIR;
  LogCapture log(logging::LError);
  const auto events = DecodeFile(*file);
  // The exact count and the empty log belong together: DecodeFile drops failing events without a
  // word, so a lost record would show here.
  EXPECT_EQ(events.size(), 340u);
  EXPECT_EQ(log.Entries(), std::vector<std::string>{});
  bool found = false;
  for (const auto& e : events) {
    if (e->EventRecordID() != 25) continue;
    found = true;
    EXPECT_EQ(JSONAt(*e, "Event/UserData/CryptRetrieveObjectByUrlCache/CacheInfo/URLCacheResponseInfo/eTag"),
              R"("\"ea9ee7b1bc43d21:0\"")");
  }
  // Without this the loop would pass when record 25 is not among the events at all.
  EXPECT_TRUE(found);
}

TEST(SamplesTest, ValuesAgreeWithEvtxexport) {
  if (!HaveEvtxexport()) GTEST_SKIP() << "evtxexport is not installed";
  size_t files = 0, dataCompared = 0;
  for (const char* name : {"Application.evtx", kCAPI2, "Microsoft-Windows-Sysmon-Operational.evtx",
                           "security_sample.evtx", "Microsoft-Windows-TaskScheduler%4Maintenance.evtx"}) {
    SCOPED_TRACE(name);
    auto file = ReadSample(name);
    if (!file) continue;
    ++files;
    const auto shown = EvtxexportEvents(std::string(EVTX_SAMPLES_DIR) + "/" + name);
    // An export that produced nothing would otherwise leave the comparisons below with no work and
    // nothing to report.
    ASSERT_FALSE(shown.empty());
    LogCapture quiet(logging::LCritical);
    size_t matched = 0;
    for (const auto& m : DecodeFile(*file)) {
      auto it = shown.find(m->EventRecordID());
      // Records that evtxexport does not show are passed over; the count of matches after the loop
      // covers the other direction.
      if (it == shown.end()) continue;
      ++matched;
      const Shown& s = it->second;
      const std::string id = std::to_string(m->EventRecordID());
      EXPECT_EQ(std::to_string(m->EventID()), s.eventID) << id;
      EXPECT_EQ(m->TimeCreated(), Instant(s.time)) << id;
      EXPECT_EQ(m->GetStringStrict(Path("Event/System/Computer")), s.computer) << id;
      for (const auto& [key, value] : s.data) {
        std::string got;
        if (m->GetString(Path("Event/EventData/" + key), &got)) continue;  // not text here (a list, null)
        EXPECT_TRUE(SameValue(got, value)) << id << " " << key << ": " << got << " vs " << value;
        ++dataCompared;
      }
    }
    // evtxexport stops at the first event it cannot read; every event it
    // shows must be among ours.
    EXPECT_EQ(matched, shown.size());
  }
  if (files == 0) GTEST_SKIP() << "no samples in " << EVTX_SAMPLES_DIR;
  // Values that GetString cannot give as text are skipped above, so this floor keeps the test from
  // passing with hardly any value compared.
  EXPECT_GT(dataCompared, 1000u) << "named data values compared";
}

}  // namespace
}  // namespace evtx::testing
