/*
 * Tests how a rule's log source (product, category, service) is turned into the Windows channels,
 * event ids and field renames to read. Parse and Load fill a map from YAML text or a file, Builtin
 * gives the ready-made one, and Find answers with a list of targets, which Show turns into strings
 * so that whole answers, order included, are compared at once. Errors test as true, so
 * ASSERT_FALSE around Parse or Load means success. The last test runs the built-in map over a rule
 * set on disk and is skipped when its Windows rules folder is not there.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "detect/logsource/logsource_map.h"

namespace {

using detect::LogSource;
using detect::LogSourceMap;
using detect::LogSourceTarget;

// A plain array, so an expression that starts with it has to make a std::string first; adding a
// literal to it directly would not compile.
const char kSysmon[] = "Microsoft-Windows-Sysmon/Operational";

// A target in one line, so that whole answers compare as lists of strings:
// "channel [ids] {from>to,...}".
std::string Show(const LogSourceTarget& t) {
  // A target for channel A with id 7 and no renames reads "A [7] {}". Empty brackets mean no limit
  // by event id, and an empty channel, as in " [] {}", stands for every channel.
  std::string s = t.channel + " [";
  for (size_t i = 0; i < t.eventIds.size(); i++) s += (i ? "," : "") + std::to_string(t.eventIds[i]);
  s += "] {";
  for (size_t i = 0; i < t.renames.pairs.size(); i++) {
    s += (i ? "," : "") + t.renames.pairs[i].first + ">" + t.renames.pairs[i].second;
  }
  return s + "}";
}

// Keeps the order of the targets, so a comparison of two answers also fails when only their order
// differs.
std::vector<std::string> Show(const std::vector<LogSourceTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(Show(t));
  return out;
}

// Labels a failure inside a table loop, where the line number alone would not tell which row
// failed.
std::string Describe(const LogSource& s) {
  return "product=" + s.product + " category=" + s.category + " service=" + s.service;
}

TEST(LogSourceMapParse, ErrorsNameTheFileAndTheProblem) {
  struct Case {
    const char* text;
    const char* want;  // the message after "test.yml"
  };
  // The wanted text may stand anywhere in the message, so a row can leave out the position, as the
  // one for 70000 does. For broken YAML only the position is fixed, not the wording after it. The
  // line is that of the offending entry: "abc" is on the fourth line of its text, so
  // "test.yml:4:". "Security" after "security" counts as given twice because names ignore case.
  const Case cases[] = {
      {"services: [Security", "test.yml:1:"},
      {"- services\n", "test.yml:1: the mapping: expected sections"},
      {"servces:\n  security: Security\n", "test.yml:1: the mapping: unknown section \"servces\""},
      {"services:\n  security: [Security, {a: b}]\n", "test.yml:2: services: security: expected a name"},
      {"services:\n  security: Security\n  Security: Other\n", "test.yml:3: services: Security: given twice"},
      {"categories:\n  process_creation: Security\n",
       "test.yml:2: categories: process_creation: expected a list of alternatives"},
      {"categories:\n  process_creation:\n    - channel: Security\n      event_ids: [4688, abc]\n",
       "test.yml:4: categories: process_creation alternative 1 event_ids: \"abc\" is not an event id"},
      {"categories:\n  process_creation:\n    - channel: Security\n      event_ids: 70000\n",
       "\"70000\" is not an event id"},
      {"categories:\n  process_creation:\n    - chanel: Security\n",
       "test.yml:3: categories: process_creation alternative 1: unknown key \"chanel\""},
      {"categories:\n  process_creation:\n    - channel: Security\n      renames: [Image]\n",
       "test.yml:4: categories: process_creation alternative 1 renames: expected a mapping"},
      {"categories:\n  x:\n    - channel: S\n      renames: {Image: A, Image: B}\n", "Image is renamed twice"},
      {"products:\n  linux:\n    - {}\n", "test.yml:2: products: linux: only the product windows"},
  };
  for (const Case& c : cases) {
    // A new map for each row, so that the check for emptiness below cannot be answered by what an
    // earlier row left behind.
    LogSourceMap map;
    errors::Error err = LogSourceMap::Parse(c.text, "test.yml", &map);
    ASSERT_TRUE(err) << c.text;
    EXPECT_NE(err.message().find(c.want), std::string::npos) << "text:\n" << c.text << "message: " << err.message();
    // Some texts hold a good entry before the bad one: in the "given twice" row, security is
    // already mapped to Security when the error is met. A parse that stored entries as it went
    // would leave that one to be found.
    EXPECT_TRUE(map.Find({"windows", "", "security"}).empty()) << "a failed parse leaves the map empty";
  }
}

TEST(LogSourceMapParse, EmptySectionsAndAcceptedForms) {
  LogSourceMap map;
  // Both sections are present but have no content, which YAML reads as null; that is accepted as
  // an empty section and is not an error.
  ASSERT_FALSE(LogSourceMap::Parse("services:\ncategories:\n", "t.yml", &map));
  EXPECT_TRUE(map.Find({"windows", "process_creation", ""}).empty());
  // A single id may stand without a list, and a list of channels gives one target per channel,
  // each with the same ids: [A, B] with 7 becomes "A [7] {}" and "B [7] {}".
  ASSERT_FALSE(LogSourceMap::Parse("categories:\n  c:\n    - {channel: [A, B], event_ids: 7}\n", "t.yml", &map));
  EXPECT_EQ(Show(map.Find({"windows", "c", ""})), (std::vector<std::string>{"A [7] {}", "B [7] {}"}));
}

TEST(LogSourceMapFind, Services) {
  const LogSourceMap& map = LogSourceMap::Builtin();
  struct Case {
    const char* service;
    std::vector<std::string> channels;
  };
  const Case cases[] = {
      {"security", {"Security"}},
      {"system", {"System"}},
      {"application", {"Application"}},
      {"sysmon", {kSysmon}},
      {"powershell", {"Microsoft-Windows-PowerShell/Operational"}},
      {"powershell-classic", {"Windows PowerShell"}},
      {"windefend", {"Microsoft-Windows-Windows Defender/Operational"}},
      {"firewall-as", {"Microsoft-Windows-Windows Firewall With Advanced Security/Firewall"}},
      {"dns-client", {"Microsoft-Windows-DNS-Client/Operational"}},
      {"taskscheduler", {"Microsoft-Windows-TaskScheduler/Operational"}},
      {"applocker",
       {"Microsoft-Windows-AppLocker/MSI and Script", "Microsoft-Windows-AppLocker/EXE and DLL",
        "Microsoft-Windows-AppLocker/Packaged app-Deployment", "Microsoft-Windows-AppLocker/Packaged app-Execution"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    // A service alone limits neither ids nor fields, so each channel becomes a target with empty
    // brackets. The channels have to come in the listed order, which matters for the four of
    // applocker.
    for (const auto& channel : c.channels) want.push_back(channel + " [] {}");
    EXPECT_EQ(Show(map.Find({"windows", "", c.service})), want) << c.service;
  }
}

TEST(LogSourceMapFind, CategoriesWithAlternativesAndRenames) {
  const LogSourceMap& map = LogSourceMap::Builtin();
  struct Case {
    const char* category;
    std::vector<std::string> want;
  };
  const std::string sysmon = kSysmon;
  // An alternative becomes a target of its own, in the order of the mapping, Sysmon before
  // Security for process_creation. In the Security renames ProcessId is both a source and a
  // result: ParentProcessId becomes ProcessId, and ProcessId becomes NewProcessId. A name must
  // therefore be renamed only once; a second pass would turn the parent's id into the new
  // process's own.
  const Case cases[] = {
      {"process_creation",
       {sysmon + " [1] {}",
        "Security [4688] {Image>NewProcessName,ParentImage>ParentProcessName,ProcessId>NewProcessId,"
        "ParentProcessId>ProcessId,LogonId>SubjectLogonId,IntegrityLevel>MandatoryLabel}"}},
      {"network_connection", {sysmon + " [3] {}"}},
      {"registry_event", {sysmon + " [12,13,14] {}"}},
      {"registry_add", {sysmon + " [12] {}"}},
      {"registry_delete", {sysmon + " [12] {}"}},
      {"registry_set", {sysmon + " [13] {}"}},
      {"registry_rename", {sysmon + " [14] {}"}},
      {"file_event", {sysmon + " [11] {}"}},
      {"file_delete", {sysmon + " [23,26] {}"}},
      {"ps_script",
       {"Microsoft-Windows-PowerShell/Operational [4104] {}", "PowerShellCore/Operational [4104] {}"}},
      {"ps_module",
       {"Microsoft-Windows-PowerShell/Operational [4103] {}", "PowerShellCore/Operational [4103] {}"}},
      {"ps_classic_start", {"Windows PowerShell [400] {}"}},
      {"ps_classic_provider_start", {"Windows PowerShell [600] {}"}},
      {"antivirus",
       {"Microsoft-Windows-Windows Defender/Operational [1006,1007,1008,1009,1010,1011,1012,1015,1116,1117,1118,1119] "
        "{Signature>ThreatName,Filename>Path,Action>ActionName}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(map.Find({"windows", c.category, ""})), c.want) << c.category;

  // The renames are what a rule's field becomes under that alternative.
  auto targets = map.Find({"windows", "process_creation", ""});
  // An assertion that stops the test, because targets[1] is read below and a shorter list would be
  // read past its end.
  ASSERT_EQ(targets.size(), 2u);
  // The Sysmon target has no renames, so Image stays as it is, while the Security target gives
  // NewProcessName. CommandLine is not in that list and passes through unchanged.
  EXPECT_EQ(targets[0].renames.Apply("Image"), "Image");
  EXPECT_EQ(targets[1].renames.Apply("Image"), "NewProcessName");
  EXPECT_EQ(targets[1].renames.Apply("CommandLine"), "CommandLine");
}

TEST(LogSourceMapFind, CategoryAndServiceTogether) {
  const LogSourceMap& map = LogSourceMap::Builtin();
  struct Case {
    LogSource source;
    std::vector<std::string> want;
  };
  // With both given, the category's alternatives are kept only where their channel is also one of
  // the service's: ps_script with powershell loses its PowerShellCore target, and process_creation
  // with system has nothing left. An unknown name on either side gives an empty answer; the other
  // side is not used alone. The first row takes its wanted text from the category's own second
  // target, so the long list of renames is not repeated.
  const Case cases[] = {
      {{"windows", "process_creation", "security"}, {Show(map.Find({"windows", "process_creation", ""})[1])}},
      {{"windows", "process_creation", "sysmon"}, {std::string(kSysmon) + " [1] {}"}},
      {{"windows", "ps_script", "powershell"}, {"Microsoft-Windows-PowerShell/Operational [4104] {}"}},
      {{"windows", "process_creation", "system"}, {}},
      {{"windows", "process_creation", "no-such-service"}, {}},
      {{"windows", "no_such_category", "security"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(map.Find(c.source)), c.want) << Describe(c.source);

  // An alternative of every channel takes the service's channels.
  LogSourceMap any;
  // This alternative names ids but no channel, so there is nothing to compare with the service's
  // channels; A and B are both taken, each with id 5.
  ASSERT_FALSE(LogSourceMap::Parse("services:\n  s: [A, B]\ncategories:\n  c:\n    - event_ids: [5]\n", "t.yml", &any));
  EXPECT_EQ(Show(any.Find({"windows", "c", "s"})), (std::vector<std::string>{"A [5] {}", "B [5] {}"}));
}

TEST(LogSourceMapFind, UnknownGivesNothingAndNamesIgnoreCase) {
  const LogSourceMap& map = LogSourceMap::Builtin();
  // Another product finds nothing even when the category itself is mapped, as linux with
  // process_creation shows. An entirely empty source finds nothing either, unlike one that names
  // only windows.
  const LogSource unknown[] = {
      {"linux", "process_creation", ""}, {"windows", "no_such_category", ""}, {"windows", "", "no-such-service"},
      {"", "", ""},                      {"", "proxy", ""},                   {"azure", "", "signinlogs"},
  };
  for (const LogSource& s : unknown) EXPECT_TRUE(map.Find(s).empty()) << Describe(s);

  EXPECT_EQ(Show(map.Find({"Windows", "Process_Creation", ""})), Show(map.Find({"windows", "process_creation", ""})));
  EXPECT_EQ(Show(map.Find({"WINDOWS", "", "Security"})), (std::vector<std::string>{"Security [] {}"}));
  // A rule naming only the product reads every channel.
  EXPECT_EQ(Show(map.Find({"windows", "", ""})), (std::vector<std::string>{" [] {}"}));
  // Without a product, a mapped category or service is enough.
  EXPECT_EQ(Show(map.Find({"", "", "security"})), (std::vector<std::string>{"Security [] {}"}));
  // Only the count is checked here; the target's ids and renames are fixed by the category table
  // above.
  EXPECT_EQ(map.Find({"", "antivirus", ""}).size(), 1u);
}

TEST(LogSourceMapForWindows, ProductOrMappedName) {
  const LogSourceMap& map = LogSourceMap::Builtin();
  // The product decides when it is given: Windows with an unknown category is still for Windows,
  // though Find has no target for it, and linux is not, though process_creation is mapped. Without
  // a product, the category or service must be a mapped one, so proxy and webserver are refused.
  const std::pair<LogSource, bool> cases[] = {
      {{"windows", "", ""}, true},
      {{"Windows", "no_such_category", ""}, true},
      {{"linux", "process_creation", ""}, false},
      {{"", "antivirus", ""}, true},
      {{"", "", "security"}, true},
      {{"", "proxy", ""}, false},
      {{"", "webserver", ""}, false},
      {{"", "", ""}, false},
  };
  for (const auto& [source, want] : cases) EXPECT_EQ(map.ForWindows(source), want) << Describe(source);
}

TEST(LogSourceMapLoad, FileByPath) {
  LogSourceMap loaded;
  // LOGSOURCES_YML is a path that the build must define as a string.
  ASSERT_FALSE(LogSourceMap::Load(LOGSOURCES_YML, &loaded)) << "the project's own file";
  const LogSource sources[] = {{"windows", "process_creation", ""}, {"windows", "", "applocker"}, {"", "antivirus", ""}};
  for (const LogSource& s : sources) {
    // Compares a category with renames, a service with several channels and a source without a
    // product, so a built-in mapping that has drifted from the file on these shows up here.
    EXPECT_EQ(Show(loaded.Find(s)), Show(LogSourceMap::Builtin().Find(s))) << "built in as on disk: " << Describe(s);
  }

  const std::string missing = testing::TempDir() + "no_such_mapping.yml";
  errors::Error err = LogSourceMap::Load(missing, &loaded);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), missing + ": cannot be read");

  const std::string broken = testing::TempDir() + "broken_mapping.yml";
  // The stream is a temporary that is closed at the end of this statement, so the text is on disk
  // before Load opens the file. The list is left unclosed to make the YAML itself invalid.
  std::ofstream(broken) << "services:\n  security: [Security\n";
  err = LogSourceMap::Load(broken, &loaded);
  ASSERT_TRUE(err);
  // rfind with position 0 looks only at the start of the message, so this checks that it begins
  // with the path and a colon.
  EXPECT_EQ(err.message().rfind(broken + ":", 0), 0u) << err.message();
  std::remove(broken.c_str());

  const std::string own = testing::TempDir() + "own_mapping.yml";
  std::ofstream(own) << "services:\n  security: Security\n";
  ASSERT_FALSE(LogSourceMap::Load(own, &loaded));
  EXPECT_EQ(Show(loaded.Find({"windows", "", "security"})), (std::vector<std::string>{"Security [] {}"}));
  // The loaded file has no categories section, so finding nothing shows that the built-in
  // categories are not merged in.
  EXPECT_TRUE(loaded.Find({"windows", "process_creation", ""}).empty()) << "a file replaces the built-in mapping";
  std::remove(own.c_str());
}

// Every log source the Windows rules of the shared rule set use is mapped.
TEST(LogSourceMapCoverage, EveryWindowsRuleOfTheSharedSet) {
  namespace fs = std::filesystem;
  const fs::path root = SIGMA_DIR;
  if (!fs::is_directory(root / "rules" / "windows")) GTEST_SKIP() << "no rule set at " << root;
  // The third folder is taken whole and may hold rules for other products; the check of the
  // product below leaves those out. A folder that does not exist is passed over.
  const fs::path folders[] = {root / "rules" / "windows", root / "rules-threat-hunting" / "windows",
                              root / "rules-emerging-threats"};
  // Many rules share a log source, so the set keeps each combination once and a gap in the mapping
  // is reported once instead of for every rule.
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  size_t rules = 0;
  for (const fs::path& folder : folders) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& file : fs::recursive_directory_iterator(folder)) {
      if (!file.is_regular_file() || file.path().extension() != ".yml") continue;
      std::vector<YAML::Node> docs;
      try {
        docs = YAML::LoadAllFromFile(file.path().string());
      } catch (const YAML::Exception& e) {
        // Records the failure and goes on, so one unreadable file does not hide the results of the
        // others.
        ADD_FAILURE() << file.path() << ": " << e.what();
        continue;
      }
      // One file may hold several YAML documents, and each one with a log source counts as a rule.
      for (const YAML::Node& doc : docs) {
                // A missing key gives an invalid node, which only tests as false.
        if (!doc.IsMap() || !doc["logsource"] || !doc["logsource"].IsMap()) continue;
        const YAML::Node ls = doc["logsource"];
        // Gives empty text for a key that is missing or not a scalar, the same form LogSource uses
        // for a part not given. The node is tested before IsScalar because asking an invalid node
        // for its type throws.
        auto text = [&](const char* key) {
          const YAML::Node value = ls[key];
          return value && value.IsScalar() ? value.Scalar() : std::string();
        };
        if (text("product") != "windows") continue;
        rules++;
        seen.insert({text("product"), text("category"), text("service")});
      }
    }
  }
  // Without this floor, a nearly empty folder would leave few or no sources in the set, and the
  // loop below would pass having checked almost nothing.
  ASSERT_GT(rules, 1000u) << "the rule set under " << root << " looks incomplete";
  const LogSourceMap& map = LogSourceMap::Builtin();
  for (const auto& [product, category, service] : seen) {
    const LogSource source{product, category, service};
    EXPECT_TRUE(map.ForWindows(source)) << Describe(source);
    // Stricter than the check before it: naming the product windows is enough for ForWindows, but
    // Find answers only if the category and service are really mapped.
    EXPECT_FALSE(map.Find(source).empty()) << "not mapped: " << Describe(source);
  }
  std::printf("%zu Windows rules, %zu distinct log sources\n", rules, seen.size());
}

}  // namespace
