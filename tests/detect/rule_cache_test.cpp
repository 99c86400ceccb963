// The rule cache: a load from it gives the very rule set (rules, counts,
// warnings, matches) that parsing gives; a file changed, added or removed
// is parsed again; a cache file damaged in any way is passed over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "detect/rules/compiled_rule.h"
#include "detect/rules/detection.h"
#include "detect/rules/rule_cache.h"
#include "detect/rules/rule_node_codec.h"
#include "detect/rules/rule_set.h"
#include "detect/rules/yaml_file.h"
#include "evtx/format/file.h"
#include "log/log.h"
#include "tests/detect/rule_test_support.h"

namespace {

using detect::LoadReport;
using detect::RuleSet;
using rule_test::Event;
using rule_test::RuleFolder;

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Rules of every kind the loader tells apart: plain and quoted values, a
// null, a keyword list, a collection with global, repeat and reset, a rule
// for another product, a bad one, a correlation and a file that is not YAML.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.yml",
     "title: Logon\nid: r-1\nlevel: high\ntags: [attack.t1, attack.t2]\n"
     "logsource: {product: windows, service: security}\n"
     "detection:\n  sel:\n    EventID: 4624\n    LogonType: '3'\n    Gone: null\n  condition: sel\n"},
    {"b.yml",
     "action: global\nlogsource: {product: windows, service: system}\n"
     "detection:\n  sel:\n    A: x\n  condition: sel\n"
     "---\ntitle: one\nid: r-2\n---\naction: repeat\ntitle: two\nid: r-3\ndetection:\n  sel:\n    A: y\n"
     "---\naction: reset\n"},
    {"sub/c.yml",
     "title: Keywords\nid: r-4\nlogsource: {product: windows, service: security}\n"
     "detection:\n  kw:\n    - whoami\n    - 'net user'\n  condition: kw\n"},
    {"sub/d.yaml", "title: Other\nid: r-5\nlogsource: {product: linux}\ndetection:\n  s:\n    A: 1\n  condition: s\n"},
    {"sub/e.yml", "title: Bad\nid: r-6\nlogsource: {product: windows, service: security}\ndetection:\n  s: {}\n"},
    {"sub/f.yml", "title: [unclosed\n"},
    {"sub/g.yml",
     "title: Many logons\nid: r-7\nname: many\ncorrelation:\n  type: event_count\n  rules: [r-1]\n"
     "  group-by: [TargetUserName]\n  timespan: 5m\n  condition: {gte: 3}\n"},
};

// Everything a load gives that the programs see.
std::string Describe(const RuleSet& rules, const LoadReport& report) {
  std::string out = "loaded " + std::to_string(report.loaded) + "\n";
  for (const auto& [reason, n] : report.skipped) out += "skipped " + reason + ": " + std::to_string(n) + "\n";
  for (const auto& w : report.warnings) out += "warning " + w + "\n";
  for (size_t i = 0; i < rules.size(); i++) {
    const detect::RuleInfo& info = rules.Info(i);
    out += "rule " + info.id + " " + info.title + " " + std::string(detect::LevelName(info.level)) + " " + info.path;
    for (const auto& t : info.tags) out += " " + t;
    out += "\n";
  }
  out += "correlations " + std::to_string(rules.Correlations().size()) + "\n";
  struct Probe {
    const char* channel;
    int64_t id;
    Event event;
  };
  const Probe probes[] = {
      {"Security", 4624, Event{{"EventID", {"4624"}}, {"LogonType", {"3"}}, {"Gone", {}}}},
      {"Security", 4624, Event{{"EventID", {"4624"}}, {"LogonType", {"3"}}, {"Gone", {"here"}}}},
      {"System", 7, Event{{"A", {"x"}}}},
      {"System", 7, Event{{"A", {"y"}}}},
      {"Security", 1, Event{{"CommandLine", {"whoami /all"}}}},
  };
  for (const Probe& p : probes) {
    std::vector<uint32_t> hits;
    rules.Match(p.channel, p.id, p.event, &hits);
    out += "hits";
    for (uint32_t h : hits) out += " " + std::to_string(h);
    out += "\n";
  }
  // The prefilter reads the texts rules need (a shaped rule's from the
  // cache's bytes).
  for (const char* text : {R"({"CommandLine":"whoami /all"})", R"({"CommandLine":"net user x"})", R"({"A":"z"})"}) {
    out += "text " + std::to_string(rules.TextMayMatch("Security", 1, text)) +
           std::to_string(rules.TextMayMatch("System", 7, text)) + "\n";
  }
  return out;
}

// Each test runs under a mapping the cache cannot name (the tests' own, so
// every file is compiled anew from its cached documents) and under one it
// can (the built-in one, so a load is built from the files' shapes).
class RuleCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  static detect::LoadOptions Options() {
    return GetParam() ? detect::LoadOptions() : rule_test::TestOptions();
  }
  void SetUp() override {
    for (const auto& [name, text] : kFiles) rules_.Write(name, text);
    Settle();
  }
  // The cache trusts only files left alone for a moment.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

  std::string Load(const std::string& cacheFolder, LoadReport* report = nullptr) {
    return Load(cacheFolder, report, Options());
  }
  std::string Load(const std::string& cacheFolder, LoadReport* report, const detect::LoadOptions& base) {
    detect::LoadOptions options = base;
    options.cacheFolder = cacheFolder;
    RuleSet rules;
    LoadReport own;
    LoadReport* r = report != nullptr ? report : &own;
    errors::Error err = RuleSet::Load({rules_.path()}, options, &rules, r);
    EXPECT_FALSE(err) << err.message();
    return Describe(rules, *r);
  }
  std::string Fresh() { return Load(""); }
  void ChangesAreSeen();
  std::string CacheFile() {
    detect::RuleCache cache;
    EXPECT_TRUE(cache.Locate(cache_.path(), {rules_.path()}));
    return cache.file();
  }

  RuleFolder rules_;
  RuleFolder cache_;
};

TEST_P(RuleCacheTest, ACachedLoadIsTheFreshOne) {
  const std::string fresh = Fresh();
  LoadReport first, second;
  EXPECT_EQ(Load(cache_.path(), &first), fresh);
  EXPECT_EQ(first.cachedFiles, 0u);
  EXPECT_TRUE(fs::exists(CacheFile()));
  EXPECT_EQ(Load(cache_.path(), &second), fresh);
  EXPECT_EQ(second.cachedFiles, kFiles.size());
  // Under a mapping the cache can name, every file but the one that is not
  // YAML and the correlation's is built from its shape.
  EXPECT_EQ(second.shapedFiles, GetParam() ? kFiles.size() - 2 : 0u);
  // The description holds what matters: a warning, a skip, hits.
  EXPECT_NE(fresh.find("warning"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("skipped other product: 1"), std::string::npos);
  EXPECT_NE(fresh.find("correlations 1"), std::string::npos);
}

TEST_P(RuleCacheTest, ChangedAddedAndRemovedFilesAreReadAgain) {
  // One processor stamps the files as it lists them; more stamp them with
  // the rest of each file's work.
  const int jobs = evtx::MaxJobs;
  for (int j : {1, std::max(2, jobs)}) {
    evtx::MaxJobs = j;
    SCOPED_TRACE("jobs " + std::to_string(j));
    ChangesAreSeen();
  }
  evtx::MaxJobs = jobs;
}

void RuleCacheTest::ChangesAreSeen() {
  rules_.Write("a.yml", kFiles[0].second);
  Settle();
  Load(cache_.path());
  struct Change {
    const char* what;
    std::function<void()> apply;
    size_t cachedAfter;  // files read from the cache on the load after it
  };
  const std::vector<Change> changes = {
      // Same size, other content: the stamps tell it apart.
      {"changed", [&] { rules_.Write("a.yml", std::string(kFiles[0].second).replace(kFiles[0].second.find("Logon"), 5, "Lgoon")); },
       kFiles.size() - 1},
      {"added", [&] { rules_.Write("sub/h.yml", kFiles[2].second); }, kFiles.size()},
      {"removed", [&] { fs::remove(rules_.path() + "/sub/c.yml"); }, kFiles.size()},
      // A folder of its own below one that was known.
      {"added deeper", [&] { rules_.Write("sub/new/i.yml", kFiles[0].second); }, kFiles.size()},
  };
  for (const Change& c : changes) {
    Load(cache_.path());  // the cache holds every file as it is now
    c.apply();
    LoadReport report;
    EXPECT_EQ(Load(cache_.path(), &report), Fresh()) << c.what;
    EXPECT_EQ(report.cachedFiles, c.cachedAfter) << c.what;
    Settle();
  }
  EXPECT_NE(Fresh().find("Lgoon"), std::string::npos);
  rules_.Write("sub/c.yml", kFiles[2].second);
  fs::remove(rules_.path() + "/sub/h.yml");
  fs::remove_all(rules_.path() + "/sub/new");
}

TEST_P(RuleCacheTest, DamagedCacheFilesArePassedOver) {
  const std::string fresh = Fresh();
  Load(cache_.path());
  const std::string file = CacheFile();
  const std::string good = ReadAll(file);
  ASSERT_GT(good.size(), 64u);
  std::vector<std::string> damaged = {"", "QRYRULES", good.substr(0, good.size() / 2), good.substr(0, good.size() - 1),
                                      good + "x"};
  for (size_t at : {size_t{0}, size_t{9}, size_t{13}, size_t{21}, size_t{40}, good.size() / 2, good.size() - 1}) {
    std::string d = good;
    d[at] = static_cast<char>(d[at] ^ 0x20);
    damaged.push_back(d);
  }
  // The entries' rests lie after the payload (whose length the header
  // gives), each with its own checksum.
  uint64_t payload = 0;
  for (int b = 0; b < 8; b++) payload |= static_cast<uint64_t>(static_cast<uint8_t>(good[12 + b])) << (8 * b);
  const size_t restsAt = 28 + payload;
  ASSERT_LT(restsAt, good.size());
  for (size_t at : {restsAt, restsAt + (good.size() - restsAt) / 2}) {
    std::string d = good;
    d[at] = static_cast<char>(d[at] ^ 0x20);
    damaged.push_back(d);
  }
  for (size_t i = 0; i < damaged.size(); i++) {
    WriteAll(file, damaged[i]);
    const bool inARest = damaged[i].size() == good.size() && damaged[i].compare(0, restsAt, good, 0, restsAt) == 0;
    LoadReport report;
    EXPECT_EQ(Load(cache_.path(), &report), fresh) << "damage " << i;
    if (inARest) {
      // A rest damaged costs its own entry alone, and only when it is read
      // (a load built from a shape reads it on the rule's first match, and
      // reads the file should it be damaged).
      EXPECT_EQ(Load(cache_.path(), &report), fresh) << "damage " << i;
      continue;
    }
    EXPECT_EQ(report.cachedFiles, 0u) << "damage " << i;
    // ... and the load put a sound one in its place.
    EXPECT_EQ(ReadAll(file), good) << "damage " << i;
  }
}

TEST_P(RuleCacheTest, AFolderThatCannotBeWrittenLeavesNoCache) {
  const std::string fresh = Fresh();
  const std::string notAFolder = rules_.Write("plain-file", "x");
  LoadReport report;
  EXPECT_EQ(Load(notAFolder + "/cache", &report), fresh);
  EXPECT_EQ(Load(notAFolder + "/cache", &report), fresh);
  EXPECT_EQ(report.cachedFiles, 0u);
}

// With a mapping the cache can name (the built-in one), rules that compiled
// before have their matchers made on their first match instead: the same
// hits, from many threads at once too.
TEST_P(RuleCacheTest, RulesThatCompiledBeforeCompileOnFirstUse) {
  const detect::LoadOptions base = Options();
  const std::string fresh = Load("", nullptr, base);
  Load(cache_.path(), nullptr, base);
  LoadReport report;
  EXPECT_EQ(Load(cache_.path(), &report, base), fresh);
  EXPECT_EQ(report.cachedFiles, kFiles.size());

  detect::LoadOptions options = base;
  options.cacheFolder = cache_.path();
  RuleSet rules;
  ASSERT_FALSE(RuleSet::Load({rules_.path()}, options, &rules, &report));
  const Event logon{{"EventID", {"4624"}}, {"LogonType", {"3"}}, {"Gone", {}}};
  const Event keywords{{"CommandLine", {"whoami /all"}}};
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (size_t t = 0; t < seen.size(); t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        std::vector<uint32_t> hits;
        rules.Match("Security", 4624, logon, &hits);
        rules.Match("Security", 1, keywords, &hits);
        std::string s;
        // (A rule built from a shape makes its names when first asked.)
        for (uint32_t h : hits) s += std::to_string(h) + " " + rules.Info(h).id + " ";
        if (i == 0) seen[t] = s;
        if (s != seen[t]) seen[t] = "changed";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, "0 r-1 3 r-4 ");
}

// What the cache learnt under one -level serves a load under another: the
// level is applied to what it knows, and what it does not know (rules below
// the level when it learnt) is read from the files.
TEST_P(RuleCacheTest, TheLevelIsAppliedToWhatTheCacheKnows) {
  auto at = [](detect::Level level) {
    detect::LoadOptions o = Options();
    o.minLevel = level;
    return o;
  };
  const std::string everything = Load("", nullptr, at(detect::Level::Informational));
  const std::string high = Load("", nullptr, at(detect::Level::High));
  ASSERT_NE(everything, high);
  for (detect::Level first : {detect::Level::High, detect::Level::Informational}) {
    fs::remove_all(cache_.path());
    Load(cache_.path(), nullptr, at(first));
    for (int round = 0; round < 2; round++) {
      EXPECT_EQ(Load(cache_.path(), nullptr, at(detect::Level::Informational)), everything);
      EXPECT_EQ(Load(cache_.path(), nullptr, at(detect::Level::High)), high);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mappings, RuleCacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "BuiltIn" : "Unnamed"; });

TEST(RuleNodeCodec, DocumentsComeBackAsTheyWentAndDamageIsRefused) {
  std::vector<detect::RuleNode> docs;
  ASSERT_FALSE(detect::ParseYamlText(kFiles[1].second + "---\n" + kFiles[0].second + "---\n[1, '2', ~, {a: [b]}]\n",
                                     &docs));
  std::string bytes;
  detect::EncodeRuleDocuments(docs, &bytes);
  std::vector<detect::RuleNode> back;
  ASSERT_TRUE(detect::DecodeRuleDocuments(bytes, &back));
  std::string again;
  detect::EncodeRuleDocuments(back, &again);
  EXPECT_EQ(again, bytes);
  ASSERT_EQ(back.size(), docs.size());
  EXPECT_TRUE(back.back().items[0].plain);
  EXPECT_FALSE(back.back().items[1].plain);
  EXPECT_TRUE(back.back().items[2].IsNull());
  // Every truncation is refused, never read past.
  for (size_t n = 0; n < bytes.size(); n++) EXPECT_FALSE(detect::DecodeRuleDocuments(bytes.substr(0, n), &back)) << n;
}

// Should a rule the cache vouched for not compile after all when it is
// first needed, it matches nothing rather than less than it says, and a
// warning names it.
TEST(DeferredRule, OneThatNoLongerCompilesMatchesNothingAndSaysSo) {
  std::vector<detect::RuleNode> docs;
  ASSERT_FALSE(detect::ParseYamlText("sel:\n  CommandLine|re: '('\ncondition: sel\n", &docs));
  ASSERT_EQ(docs.size(), 1u);
  detect::DetectionItems detection;
  ASSERT_FALSE(detect::ParseDetection(docs[0], &detection));
  detect::CompiledRule rule;
  rule.info.path = "rules/bad.yml";
  rule.info.title = "Bad pattern";
  detect::DeferRule(detection, {detect::LogSourceTarget{}}, &rule);

  char name[] = "/tmp/deferred-rule-log-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  logging::SetOutputFd(fd);
  const bool matched = rule.MatchDetection(0, Event{{"CommandLine", {"("}}});
  const bool again = rule.MatchDetection(0, Event{{"CommandLine", {"("}}});
  logging::SetOutputFd(STDERR_FILENO);
  ::close(fd);
  std::ifstream in(name);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(name);
  EXPECT_FALSE(matched);
  EXPECT_FALSE(again);
  EXPECT_NE(log.find("WARNING - rules/bad.yml: rule \"Bad pattern\" did not compile when first needed ("), std::string::npos)
      << log;
  EXPECT_EQ(log.find("did not compile", log.find("did not compile") + 1), std::string::npos) << "said once";
}

}  // namespace
