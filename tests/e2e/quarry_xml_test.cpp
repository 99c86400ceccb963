// quarry -format xml and xmlline end to end: the two layouts, and every
// option that selects or prefixes printed events working with them, while
// counted events and the JSON form stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/run.h"
#include "tests/support/evtx_writer.h"

namespace {

using namespace evtxwriter;

// Three events one second apart from 2017-01-01T00:00:00Z on.
std::string WriteEvents(const e2e::TempDir& dir) {
  EventSpec e;
  e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  e.eventId = 4624;
  e.userSid = Sid::mustParse("S-1-5-18");
  e.data = {{"TargetUserName", Value::string("alice & bob")}, {"LogonType", Value::uint32(3)}};
  // Three copies of one event: only the record id and the time, which the writer assigns, tell
  // them apart. Document() relies on this when it derives events 2 and 3 from the first.
  std::vector<EventSpec> events(3, e);
  EventStreamOptions opt;
  opt.firstTimestamp = fileTimeFromUnix(1483228800, 0);
  EventFile ef = writeEventFile(events, opt);
  // EXPECT_ and not ASSERT_, since the ASSERT_ macros return without a value and this function
  // returns a string. The streamed *err below is evaluated only when the expectation fails, so a
  // successful write never dereferences it.
  EXPECT_EQ(ef.error, "");
  const std::string path = dir.File("events.evtx");
  auto err = ef.file.writeTo(path);
  EXPECT_FALSE(err) << *err;
  return path;
}

// The document of the first event, indented.
const std::string kFirstDocument =
    "<Event xmlns=\"http://schemas.microsoft.com/win/2004/08/events/event\">\n"
    "  <System>\n"
    "    <Provider Name=\"Microsoft-Windows-Security-Auditing\" Guid=\"54849625-5478-4994-A5BA-3E3B0328C30D\"/>\n"
    "    <EventID>4624</EventID>\n"
    "    <Version>0</Version>\n"
    "    <Level>0</Level>\n"
    "    <Task>0</Task>\n"
    "    <Opcode>0</Opcode>\n"
    "    <Keywords>0x00000000</Keywords>\n"
    "    <TimeCreated SystemTime=\"2017-01-01T00:00:00Z\"/>\n"
    "    <EventRecordID>1</EventRecordID>\n"
    "    <Correlation/>\n"
    "    <Execution ProcessID=\"0\" ThreadID=\"0\"/>\n"
    "    <Channel>Security</Channel>\n"
    "    <Computer>WKS-01</Computer>\n"
    "    <Security UserID=\"S-1-5-18\"/>\n"
    "  </System>\n"
    "  <EventData>\n"
    "    <Data Name=\"TargetUserName\">alice &amp; bob</Data>\n"
    "    <Data Name=\"LogonType\">3</Data>\n"
    "  </EventData>\n"
    "</Event>\n";

// The document of event n (1 to 3): the first one's with its own record
// identifier and time.
std::string Document(int n) {
  std::string doc = kFirstDocument;
  // The seconds are a single digit, n - 1: for n = 3, "00:00:00Z" becomes "00:00:02Z".
  doc.replace(doc.find("00:00:00Z"), 9, "00:00:0" + std::to_string(n - 1) + "Z");
  // The closing tag in the search text pins the match to the record id element; only the two
  // characters ">1" are replaced, so the tag itself stays.
  doc.replace(doc.find(">1</EventRecordID>"), 2, ">" + std::to_string(n));
  return doc;
}

// A document on one line.
std::string OneLine(const std::string& doc) {
  std::string out;
  // Cuts the indentation up to the first '<' and joins the lines without a separator. Each line
  // must hold a '<': without one, find gives npos and substr throws.
  for (const std::string& line : e2e::Lines(doc)) out += line.substr(line.find('<'));
  return out;
}

std::vector<int64_t> RecordLines(const std::string& out) {
  std::vector<int64_t> ids;
  for (const auto& line : e2e::Lines(out)) {
    std::smatch m;
    // regex_match must cover the whole line, so lines of the document itself don't count. The
    // optional group admits the time prefix of -t.
    if (std::regex_match(line, m, std::regex("(?:-?\\d+: )?Record (\\d+)"))) ids.push_back(std::stoll(m[1]));
  }
  return ids;
}

// Searches the whole text and not line by line, so it works for both layouts, whether the element
// has a line to itself or sits in the middle of one.
std::vector<int64_t> RecordIDElements(const std::string& out) {
  std::vector<int64_t> ids;
  std::regex re("<EventRecordID>(\\d+)</EventRecordID>");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
    ids.push_back(std::stoll((*it)[1]));
  }
  return ids;
}

TEST(QuarryXML, TheTwoLayouts) {
  e2e::TempDir dir;
  const std::string path = WriteEvents(dir);

  auto xml = e2e::Run({QUARRY_BIN, "-format", "xml", path});
  EXPECT_EQ(xml.status, 0);
  EXPECT_EQ(xml.err, "");
  // Only the xml layout puts a "Record N" line before each document; the xmlline output below goes
  // without.
  EXPECT_EQ(xml.out, "Record 1\n" + Document(1) + "Record 2\n" + Document(2) + "Record 3\n" + Document(3));

  auto line = e2e::Run({QUARRY_BIN, "-format=xmlline", path});
  EXPECT_EQ(line.status, 0);
  EXPECT_EQ(line.out, OneLine(Document(1)) + "\n" + OneLine(Document(2)) + "\n" + OneLine(Document(3)) + "\n");

  // JSON is the default, and -format json changes nothing.
  EXPECT_EQ(e2e::Run({QUARRY_BIN, "-format", "json", path}).out, e2e::Run({QUARRY_BIN, path}).out);
}

TEST(QuarryXML, SelectingAndPrefixingOptionsWork) {
  e2e::TempDir dir;
  const std::string path = WriteEvents(dir);
  struct Case {
    std::vector<std::string> args;
    std::vector<int64_t> ids;
  } cases[] = {
      {{"-start", "2017-01-01T00:00:01Z"}, {2, 3}},
      {{"-stop", "2017-01-01T00:00:01Z"}, {1, 2}},
      {{"-start", "2017-01-01T00:00:01Z", "-stop", "2017-01-01T00:00:01Z"}, {2}},
  };
  // The bounds in the cases equal the time of event 2 exactly, so they show that both ends are
  // inclusive: -start keeps 2 and 3, -stop keeps 1 and 2, and both together keep just 2.
  for (const char* form : {"xml", "xmlline"}) {
    for (const auto& c : cases) {
      std::vector<std::string> argv = {QUARRY_BIN, "-format", form};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(path);
      EXPECT_EQ(RecordIDElements(e2e::Run(argv).out), c.ids) << form << " " << c.args[0];
    }
  }
  // The creation time in front of the document's first line.
  auto t = e2e::Run({QUARRY_BIN, "-t", "-format", "xml", path});
  // rfind with position 0 tests for a prefix. The time is in nanoseconds: 1483228800 seconds
  // followed by nine zeros.
  EXPECT_EQ(t.out.rfind("1483228800000000000: Record 1\n<Event ", 0), 0u) << t.out;
  EXPECT_EQ(RecordLines(t.out), (std::vector<int64_t>{1, 2, 3}));
  auto tl = e2e::Run({QUARRY_BIN, "-t", "-format", "xmlline", path});
  const auto lines = e2e::Lines(tl.out);
  // ASSERT_ ends the test here on a wrong count, before lines[2] is read out of range.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "1483228802000000000: " + OneLine(Document(3)));

  // Carving prints what it finds in the chosen form.
  auto carved = e2e::Run({QUARRY_BIN, "-c", "-format", "xmlline", path});
  EXPECT_EQ(carved.status, 0);
  EXPECT_EQ(carved.out, OneLine(Document(1)) + "\n" + OneLine(Document(2)) + "\n" + OneLine(Document(3)) + "\n");
}

TEST(QuarryXML, CountedEventsAndTheFileHeaderAsBefore) {
  e2e::TempDir dir;
  const std::string path = WriteEvents(dir);
  for (const char* option : {"-s", "-H"}) {
    auto json = e2e::Run({QUARRY_BIN, option, path});
    auto xml = e2e::Run({QUARRY_BIN, option, "-format", "xml", path});
    EXPECT_EQ(xml.status, 0);
    // Without this, two empty outputs would pass as equal.
    EXPECT_FALSE(json.out.empty());
    EXPECT_EQ(xml.out, json.out) << option;
  }
}

TEST(QuarryXML, SameOutputOnOneProcessor) {
  const std::string samples = EVTX_SAMPLES_DIR;
  if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "sample folder " << samples << " not present";
  if (!std::filesystem::exists("/usr/bin/taskset")) GTEST_SKIP() << "taskset not installed";
  for (const char* name : {"System.evtx", "security.evtx"}) {
    const std::string path = samples + "/" + name;
    auto both = e2e::Run({QUARRY_BIN, "-format", "xml", path});
    // taskset -c 0 binds the run to the first processor, so its output can be compared with that
    // of a run free to use them all.
    auto one = e2e::Run({"/usr/bin/taskset", "-c", "0", QUARRY_BIN, "-format", "xml", path});
    EXPECT_EQ(both.status, 0);
    EXPECT_FALSE(both.out.empty()) << name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both complete outputs, as
    // EXPECT_EQ would.
    EXPECT_TRUE(one.out == both.out) << name;
  }
}

}  // namespace
