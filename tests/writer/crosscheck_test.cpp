// Black-box cross-check of the writer against independent readers:
// evtxexport/evtxinfo (libevtx-utils) and python3-evtx. Each test skips when
// its reader is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/damaged_files.h"
#include "tests/support/events.h"

namespace evtxwriter {
namespace {

struct CommandResult {
  // Stays -1 when the command could not be started, and is -1 as well when it did not end by a
  // normal exit, so a comparison with 0 fails in both cases.
  int status = -1;
  std::string out;
};

// Runs a shell command; its standard output and exit status.
CommandResult run(const std::string& command) {
  CommandResult r;
  // Only standard output comes through the pipe. Callers that want error messages in the result
  // add 2>&1 to the command.
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it. The result is a wait status, from which the exit code must be extracted.
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// command -v is built into the shell that popen starts, so looking for a reader does not run it.
bool haveCommand(const std::string& name) { return run("command -v " + name + " >/dev/null 2>&1").status == 0; }

// Asks the same interpreter that later runs the scripts; another python3 earlier in the PATH may
// have other modules.
bool havePythonEvtx() { return run("/usr/bin/python3 -c 'import Evtx.Evtx' >/dev/null 2>&1").status == 0; }

std::string tempPath(const std::string& name) { return ::testing::TempDir() + name; }

// What a reader should report for one event.
struct Expected {
  uint64_t recordId;
  uint16_t eventId;
  std::string qualifiers;  // "-" when absent
  std::string channel;
  std::string dataValue;   // TargetUserName, param1 or SubjectUserName; "-" when none
};

// A mix of shapes over three chunks: named Data items, a classic event with
// qualifiers and a Binary element, a string array, and UserData.
struct Sample {
  // Both lists run in parallel: expected[i] describes events[i], and expectSame compares by
  // position.
  std::vector<EventSpec> events;
  std::vector<Expected> expected;
};

Sample makeSample() {
  Sample s;
  const Guid auditing = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  // With the limit of 8 events per chunk in writeSample, 21 events make chunks of 8, 8 and 5. Each
  // of the five shapes occurs at least four times.
  for (int i = 0; i < 21; ++i) {
    EventSpec e;
    // The first identifier must agree with firstRecordId in writeSample, and the Python test
    // counts up from 100 too.
    e.recordId = 100 + static_cast<uint64_t>(i);
    e.computer = "HOST-" + std::to_string(i);
    e.processId = 600;
    e.threadId = 700 + static_cast<uint32_t>(i);
    // This is also what between() returns for an absent text, so a shape without a named value
    // needs no special case in the comparison.
    std::string value = "-";
    switch (i % 5) {
      case 0:
      case 1:
        // Provider name and channel keep the defaults of EventSpec here. The evtxexport test looks
        // for that default name together with this GUID.
        e.providerGuid = auditing;
        e.eventId = 4624;
        e.keywords = 0x8020000000000000ULL;
        value = "user" + std::to_string(i);
        e.data = {{"SubjectUserSid", Value::sid(Sid::mustParse("S-1-5-18"))},
                  {"TargetUserName", Value::string(value)},
                  {"LogonType", Value::uint32(3)},
                  {"LogonGuid", Value::guid(auditing)}};
        break;
      case 2:
        e.provider = "Service Control Manager";
        e.eventId = 7036;
        e.qualifiers = 16384;
        e.level = 4;
        e.channel = "System";
        value = "Service " + std::to_string(i);
        e.data = {{"param1", Value::string(value)},
                  {"param2", Value::string("running")},
                  {"", Value::binary({0xDE, 0xAD}), "Binary"}};
        break;
      case 3:
        e.provider = "MsiInstaller";
        e.eventId = 11707;
        // Zero qualifiers are still present qualifiers: the reader must show "0", not "-". The
        // test on e.qualifiers below asks whether a value is set, not whether it is nonzero.
        e.qualifiers = 0;
        e.channel = "Application";
        e.userSid = Sid::mustParse("S-1-5-21-1-2-3-1001");
        // Neither item has a name, so the expected value remains "-". The array is shown as one
        // Data element per string.
        e.data = {{"", Value::stringArray({"Product: X", "(NULL)"})}, {"", Value::binary({1, 2}), "Binary"}};
        break;
      default:
        e.provider = "Microsoft-Windows-Eventlog";
        e.eventId = 1102;
        value = "admin" + std::to_string(i);
        // Here the name is an element of its own rather than the Name attribute of a Data element,
        // which is why both parsers look for SubjectUserName separately.
        e.userData = UserData{"LogFileCleared",
                              "http://manifests.microsoft.com/win/2004/08/windows/eventlog",
                              {{"SubjectUserSid", Value::sid(Sid::mustParse("S-1-5-21-1-2-3-500"))},
                               {"SubjectUserName", Value::string(value)},
                               {"SubjectLogonId", Value::hexInt64(0x3E7)}}};
        break;
    }
    // Must come before the move below, which may leave the strings of e empty.
    s.expected.push_back(Expected{*e.recordId, e.eventId,
                                  e.qualifiers ? std::to_string(*e.qualifiers) : "-", e.channel, value});
    s.events.push_back(std::move(e));
  }
  return s;
}

std::string writeSample(const Sample& s, const std::string& name) {
  EventStreamOptions o;
  o.maxEventsPerChunk = 8;
  o.firstRecordId = 100;
  EventFile f = writeEventFile(s.events, o);
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that returns a string.
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.file.chunkCount(), 3u);
  const std::string path = tempPath(name);
  EXPECT_FALSE(f.file.writeTo(path));
  return path;
}

// The text between the first `open` and the next `close` after it; "-"
// when `open` does not occur.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "-";
  const size_t from = start + open.size();
  // When `close` is missing, find gives npos and the length becomes huge, so substr returns the
  // rest of the text.
  return text.substr(from, text.find(close, from) - from);
}

// The value of a "Label : value" line of evtxinfo.
std::string infoField(const std::string& text, const std::string& label) {
  // The tabs on both sides make the whole label match, not a part of a longer one.
  const size_t line = text.find("\t" + label + "\t");
  if (line == std::string::npos) return "-";
  std::string v = between(text.substr(line), ":", "\n");
  // For a value of blanks alone the search gives npos, and erase then clears the whole string.
  v.erase(0, v.find_first_not_of(" \t"));
  return v;
}

// One Expected per <Event> block of evtxexport's XML output.
std::vector<Expected> parseEvtxexport(const std::string& xml) {
  std::vector<Expected> out;
  // The attribute is part of the search text because "<Event" alone would also match EventID,
  // EventData and EventRecordID.
  size_t at = xml.find("<Event xmlns");
  while (at != std::string::npos) {
    const size_t next = xml.find("<Event xmlns", at + 1);
    // A block reaches to the start of the next event, and the last one to the end of the output.
    const std::string block = xml.substr(at, next == std::string::npos ? std::string::npos : next - at);
    Expected e;
    // If the element is missing, between() gives "-", on which stoull throws, and the test fails
    // instead of going on with a wrong number.
    e.recordId = std::stoull(between(block, "<EventRecordID>", "<"));
    // The tag may carry attributes. The inner call gives, for example, ' Qualifiers="16384">7036';
    // with "<" appended, the outer call cuts out 7036. Without attributes the inner text is
    // ">4624", which works the same way.
    e.eventId = static_cast<uint16_t>(std::stoul(between(between(block, "<EventID", "</EventID>") + "<", ">", "<")));
    e.qualifiers = between(block, "<EventID Qualifiers=\"", "\"");
    e.channel = between(block, "<Channel>", "<");
    e.dataValue = between(block, "<Data Name=\"TargetUserName\">", "<");
    // The names are tried in turn until one is found. A sample event has at most one of the three,
    // so the order does not affect the result.
    if (e.dataValue == "-") e.dataValue = between(block, "<Data Name=\"param1\">", "<");
    if (e.dataValue == "-") e.dataValue = between(block, "<SubjectUserName>", "<");
    out.push_back(e);
    at = next;
  }
  return out;
}

void expectSame(const std::vector<Expected>& got, const std::vector<Expected>& want) {
  // Protects the indexing below. A failed ASSERT leaves only this function; the calling test goes
  // on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(got[i].recordId, want[i].recordId);
    EXPECT_EQ(got[i].eventId, want[i].eventId);
    EXPECT_EQ(got[i].qualifiers, want[i].qualifiers);
    EXPECT_EQ(got[i].channel, want[i].channel);
    EXPECT_EQ(got[i].dataValue, want[i].dataValue);
  }
}

TEST(CrossCheckTest, EvtxexportReadsTheEvents) {
  if (!haveCommand("evtxexport")) GTEST_SKIP() << "evtxexport (Debian package libevtx-utils) is not installed";
  const Sample s = makeSample();
  const std::string path = writeSample(s, "crosscheck_evtxexport.evtx");
  const CommandResult r = run("evtxexport -f xml '" + path + "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  expectSame(parseEvtxexport(r.out), s.expected);
  // Spot checks of value rendering and of the embedded UserData.
  EXPECT_NE(r.out.find("<Data Name=\"SubjectUserSid\">S-1-5-18</Data>"), std::string::npos);
  // The binary item 0xDE 0xAD has the element name Binary and no Name attribute, and is shown as
  // hexadecimal digits.
  EXPECT_NE(r.out.find("<Binary>DEAD</Binary>"), std::string::npos);
  EXPECT_NE(r.out.find("<Data>Product: X</Data>"), std::string::npos);
  EXPECT_NE(r.out.find("<SubjectUserSid>S-1-5-21-1-2-3-500</SubjectUserSid>"), std::string::npos);
  EXPECT_NE(r.out.find("<Provider Name=\"Microsoft-Windows-Security-Auditing\" "
                       "Guid=\"{54849625-5478-4994-A5BA-3E3B0328C30D}\"/>"),
            std::string::npos);
  std::remove(path.c_str());
}

TEST(CrossCheckTest, EvtxinfoFindsNoCorruption) {
  if (!haveCommand("evtxinfo")) GTEST_SKIP() << "evtxinfo (Debian package libevtx-utils) is not installed";
  const Sample s = makeSample();
  const std::string path = writeSample(s, "crosscheck_evtxinfo.evtx");
  const CommandResult r = run("evtxinfo '" + path + "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  // The sample has 21 events. Records found by recovery are counted separately, so a damaged
  // structure would show in the next line.
  EXPECT_EQ(infoField(r.out, "Number of records"), "21") << r.out;
  EXPECT_EQ(infoField(r.out, "Number of recovered records"), "0") << r.out;
  // libevtx checks both checksums and flags mismatches this way.
  EXPECT_EQ(r.out.find("Is corrupted"), std::string::npos) << r.out;
  std::remove(path.c_str());
}

// Prints the file and chunk checksum verdicts, then one line per record.
constexpr const char* kPythonReader = R"PY(
import sys
import xml.etree.ElementTree as ET
import Evtx.Evtx as evtx

NS = '{http://schemas.microsoft.com/win/2004/08/events/event}'
with evtx.Evtx(sys.argv[1]) as log:
    print('FILE', log.get_file_header().verify())
    for chunk in log.chunks():
        print('CHUNK', chunk.verify())
        for rec in chunk.records():
            root = ET.fromstring(rec.xml())
            system = root.find(NS + 'System')
            eid = system.find(NS + 'EventID')
            value = '-'
            for d in root.iter(NS + 'Data'):
                if d.get('Name') in ('TargetUserName', 'param1'):
                    value = d.text
            for el in root.iter():
                if el.tag.endswith('}SubjectUserName'):
                    value = el.text
            print('REC', rec.record_num(), eid.text, eid.get('Qualifiers') or '-',
                  system.find(NS + 'EventRecordID').text,
                  system.find(NS + 'Channel').text, value, sep='\t')
)PY";

struct PythonResult {
  std::vector<std::string> verdicts;  // "FILE True", "CHUNK True", ...
  std::vector<Expected> events;
  // Identifiers from the record headers. Those in `events` come from the rendered XML, so the test
  // can check both places.
  std::vector<uint64_t> headerIds;
};

PythonResult readWithPython(const std::string& path) {
  const std::string script = path + ".reader.py";  // one per test, so parallel runs do not collide
  // The temporary stream is closed at the end of this statement, so the script is completely on
  // disk before Python starts.
  std::ofstream(script) << kPythonReader;
  const CommandResult r = run("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  PythonResult out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Every line that is not a record goes into the verdicts, error messages included. A traceback
    // therefore makes the comparison with the expected verdicts fail instead of being dropped.
    if (line.rfind("REC\t", 0) != 0) {
      out.verdicts.push_back(line);
      continue;
    }
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    // REC, header number, event id, qualifiers, record id, channel and value. The count must be
    // checked first because the fields are used by index below.
    if (f.size() != 7) {
      ADD_FAILURE() << "unexpected line: " << line;
      continue;
    }
    out.headerIds.push_back(std::stoull(f[1]));
    // The script prints the fields in another order than Expected declares them, hence the indexes
    // 4, 2, 3, 5, 6.
    out.events.push_back(Expected{std::stoull(f[4]), static_cast<uint16_t>(std::stoul(f[2])), f[3], f[5], f[6]});
  }
  std::remove(script.c_str());
  return out;
}

TEST(CrossCheckTest, PythonEvtxVerifiesChecksumsAndReadsTheEvents) {
  if (!havePythonEvtx()) GTEST_SKIP() << "python3-evtx (module Evtx for /usr/bin/python3) is not installed";
  const Sample s = makeSample();
  const std::string path = writeSample(s, "crosscheck_python.evtx");
  const PythonResult r = readWithPython(path);
  EXPECT_EQ(r.verdicts,
            (std::vector<std::string>{"FILE True", "CHUNK True", "CHUNK True", "CHUNK True"}));
  expectSame(r.events, s.expected);
  // The header identifiers run without gaps across the three chunks: the first record of the
  // second chunk has 108.
  for (size_t i = 0; i < r.headerIds.size(); ++i) EXPECT_EQ(r.headerIds[i], 100 + i);
  std::remove(path.c_str());
}

TEST(CrossCheckTest, DamagedChecksumsAreNoticed) {
  // The same readers notice when a checksum is off: the check above is not
  // vacuous.
  if (!havePythonEvtx()) GTEST_SKIP() << "python3-evtx (module Evtx for /usr/bin/python3) is not installed";
  ChunkBuilder c;
  EventSpec e;
  e.eventId = 1;
  ASSERT_TRUE(addEvent(c, e));
  // Both stored checksums are replaced by fixed numbers while the event itself is written
  // normally, so the verdicts must turn to False for the file and for its one chunk.
  c.setRecordsChecksum(0x12345678);
  FileBuilder f;
  f.addChunk(c).setChecksum(1);
  const std::string path = tempPath("crosscheck_damaged.evtx");
  ASSERT_FALSE(f.writeTo(path));
  const PythonResult r = readWithPython(path);
  EXPECT_EQ(r.verdicts, (std::vector<std::string>{"FILE False", "CHUNK False"}));
  std::remove(path.c_str());
}

// Values of the fixed-width types that are not plain integers, arrays of
// them, and flags other than 0 and 1, each with the texts quarry writes for
// it: a reader must show the same numbers, whatever its text form.
struct TypedItem {
  // Goes unescaped into a regular expression, so it must not contain characters with a special
  // meaning there. It also has to be unique within a list, since values are collected by name.
  std::string name;
  Value value;
  // One text per Data element expected under the name: a single one for a scalar, one per element,
  // in order, for an array.
  std::vector<std::string> shown;
};

// Read by both readers. python-evtx takes a negative flag for false, where
// Windows and evtxexport take every number but 0 for true.
std::vector<TypedItem> typedScalars(bool negativeFlag) {
  std::vector<TypedItem> items = {
      {"SizeNarrow", Value::sizeT(0x214, 4), {"0x214"}},
      {"SizeWide", Value::sizeT(0x123456789ULL, 8), {"0x123456789"}},
      {"RealNegative", Value::real32(-1.5f), {"-1.500000"}},
      {"RealLarge", Value::real32(1048576.0f), {"1048576.000000"}},
      {"RealSmall", Value::real32(0.25f), {"0.250000"}},
      {"FlagTwo", Value::boolRaw(2), {"true"}},
      {"FlagSixteen", Value::boolRaw(16), {"true"}},
      {"FlagZero", Value::boolRaw(0), {"false"}},
      {"FlagOne", Value::boolRaw(1), {"true"}},
  };
  // Left out for python-evtx, so that the two readers can share the rest of the list.
  if (negativeFlag) items.push_back({"FlagMinusOne", Value::boolRaw(-1), {"true"}});
  return items;
}

// Read by evtxexport alone (python-evtx reads no such arrays), one Data
// element per array element. Signed elements are not negative: evtxexport
// shows a negative element's magnitude wrongly. It reads no arrays of flags,
// sizes or SIDs.
std::vector<TypedItem> typedArrays() {
  // Some texts need a second look. The file time is 5 units of 100 ns after the start, hence
  // .0000005. In the system time the third number is the day of the week, so {2019, 3, 1, 4, ...}
  // is the 4th of March. The padding of the hexadecimal texts does not matter, as sameShown
  // compares them as numbers.
  return {
      {"Int8s", Value::array(Int8Type, {Value::int8(0), Value::int8(5), Value::int8(127)}), {"0", "5", "127"}},
      {"UInt8s", Value::array(UInt8Type, {Value::uint8(255), Value::uint8(1)}), {"255", "1"}},
      {"Int16s", Value::array(Int16Type, {Value::int16(300)}), {"300"}},
      {"Int32s", Value::array(Int32Type, {Value::int32(7), Value::int32(2147483647)}), {"7", "2147483647"}},
      {"UInt32s", Value::array(UInt32Type, {Value::uint32(4294967295u)}), {"4294967295"}},
      {"Int64s", Value::array(Int64Type, {Value::int64(3), Value::int64(1LL << 40)}), {"3", "1099511627776"}},
      {"Real32s", Value::array(Real32Type, {Value::real32(0.5f), Value::real32(-2)}), {"0.500000", "-2.000000"}},
      {"Real64s", Value::array(Real64Type, {Value::real64(0.125), Value::real64(-1e6)}),
       {"0.125000", "-1000000.000000"}},
      {"Guids", Value::array(GuidType, {Value::guid(Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D"))}),
       {"54849625-5478-4994-A5BA-3E3B0328C30D"}},
      {"Times", Value::array(FileTimeType, {Value::fileTime(kDefaultStartTime + 5)}), {"2024-01-01T00:00:00.0000005Z"}},
      {"SysTimes", Value::array(SysTimeType, {Value::sysTime({2019, 3, 1, 4, 5, 6, 7, 123})}),
       {"2019-03-04T05:06:07.123Z"}},
      {"Hex32s", Value::array(HexInt32Type, {Value::hexInt32(0x1F), Value::hexInt32(0x12345)}), {"0x001f", "0x12345"}},
      {"Hex64s", Value::array(HexInt64Type, {Value::hexInt64(5)}), {"0x00000005"}},
  };
}

// A whole text as an integer (decimal, or hexadecimal after 0x).
bool wholeInteger(const std::string& text, __int128* out) {
  const bool hex = text.rfind("0x", 0) == 0;
  // A sign is accepted for decimal texts only. In "-0x5" the digits after the sign would be "0x5",
  // and the x makes the function return false.
  const bool negative = !hex && text.rfind('-', 0) == 0;
  const std::string digits = text.substr(hex ? 2 : negative ? 1 : 0);
  // Twenty digits are enough for any 64-bit number, as 2^64 - 1 has exactly 20, and they cannot
  // overflow the 128-bit value: 20 hexadecimal digits take 80 bits.
  if (digits.empty() || digits.size() > 20) return false;
  __int128 v = 0;
  for (char c : digits) {
    // Letters count only after 0x. For "0x1F" the digits are 1 and 15, giving 1 * 16 + 15 = 31.
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (hex && std::isxdigit(static_cast<unsigned char>(c))) ? std::tolower(c) - 'a' + 10
                                                                           : -1;
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + d;
  }
  *out = negative ? -v : v;
  return true;
}

// The same value in quarry's text and a reader's: the same flag, integer,
// real, GUID (with or without braces) or instant (fraction padded or not).
bool sameShown(const std::string& ours, std::string theirs) {
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  // Settles texts that differ at most in case, such as flags. The forms below are tried only when
  // this fails.
  if (lower(ours) == lower(theirs)) return true;
  // A GUID has 36 characters, 38 with its braces.
  if (theirs.size() == 38 && theirs.front() == '{') return ours == theirs.substr(1, 36);
  // A time without a fraction, such as 2019-03-04T05:06:07Z, has exactly 20 characters, so a
  // longer one has digits to trim. "07.1230000Z" becomes "07.123Z". Only the reader's text is
  // trimmed, so the expected one must be given without trailing zeros.
  if (theirs.size() > 20 && theirs.back() == 'Z' && theirs.find('.') != std::string::npos) {
    theirs.pop_back();
    while (theirs.back() == '0') theirs.pop_back();
    // A fraction of zeros alone leaves its point behind, which has to go as well.
    if (theirs.back() == '.') theirs.pop_back();
    return ours == theirs + "Z";
  }
  __int128 a, b;
  // Compared exactly and before the reals, since a double cannot hold every 64-bit integer.
  // "0x001f" equals "0x1f" and also "31".
  if (wholeInteger(ours, &a) && wholeInteger(theirs, &b)) return a == b;
  char* end = nullptr;
  const double x = std::strtod(ours.c_str(), &end);
  // A text that is not wholly a number, such as "true", matches nothing from here on.
  if (*end != '\0') return false;
  const double y = std::strtod(theirs.c_str(), &end);
  // The tolerance is 1e-6 for values up to 1 and grows with larger ones: around -1000000 a
  // difference of 1 is still accepted.
  return *end == '\0' && std::abs(x - y) <= 1e-6 * std::max(1.0, std::abs(y));
}

// Writes one event holding the items and checks what a reader shows for
// them: `show` gives the reader's XML of the file.
void expectTypedItemsShown(const std::vector<TypedItem>& items, const std::string& name,
                           const std::function<std::string(const std::string&)>& show) {
  SCOPED_TRACE(name);
  EventSpec e;
  e.eventId = 4000;
  // All items go into one event, so a single run of the reader shows them all.
  for (const TypedItem& item : items) e.data.push_back({item.name, item.value});
  const std::vector<EventSpec> events = {e};
  EventFile f = writeEventFile(events, EventStreamOptions{});
  ASSERT_EQ(f.error, "");
  const std::string path = tempPath(name + ".evtx");
  ASSERT_FALSE(f.file.writeTo(path));
  const std::string xml = show(path);
  // Removed before the checks, because a failing ASSERT below returns early and would leave the
  // file behind.
  std::remove(path.c_str());
  for (const TypedItem& item : items) {
    std::vector<std::string> shown;
    const std::regex data("<Data Name=\"" + item.name + "\">([^<]*)</Data>");
    // The elements of an array appear as several Data elements with the same name; they are
    // collected in document order. An empty element matches too and is counted.
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), data); it != std::sregex_iterator(); ++it) {
      shown.push_back((*it)[1]);
    }
    // The counts must agree before both lists are indexed together. The whole XML is printed on
    // failure, as a missing item says little by itself.
    ASSERT_EQ(shown.size(), item.shown.size()) << item.name << "\n" << xml;
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(sameShown(item.shown[i], shown[i])) << item.name << ": " << item.shown[i] << " vs " << shown[i];
    }
  }
}

TEST(CrossCheckTest, EvtxexportShowsTheNumbersOfTypedValuesAndArrays) {
  if (!haveCommand("evtxexport")) GTEST_SKIP() << "evtxexport (Debian package libevtx-utils) is not installed";
  const auto show = [](const std::string& path) {
    const CommandResult r = run("evtxexport -f xml '" + path + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };
  // Scalars and arrays go into separate files, so a reader that fails on one of them still gets
  // checked on the other.
  expectTypedItemsShown(typedScalars(true), "crosscheck_typed_scalars", show);
  expectTypedItemsShown(typedArrays(), "crosscheck_typed_arrays", show);
}

TEST(CrossCheckTest, PythonEvtxShowsTheNumbersOfTypedValues) {
  if (!havePythonEvtx()) GTEST_SKIP() << "python3-evtx (module Evtx for /usr/bin/python3) is not installed";
  expectTypedItemsShown(typedScalars(false), "crosscheck_typed_python", [](const std::string& path) {
    const std::string script = path + ".show.py";
    // This script prints the plain XML of each record, unlike kPythonReader, because the regular
    // expression in expectTypedItemsShown needs the Data elements themselves.
    std::ofstream(script) << "import sys\nimport Evtx.Evtx as evtx\nwith evtx.Evtx(sys.argv[1]) as log:\n"
                             "    for rec in log.records():\n        print(rec.xml())\n";
    const CommandResult r = run("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::remove(script.c_str());
    return r.out;
  });
}

// Record identifiers in a text, as <EventRecordID>n</EventRecordID> (XML)
// or "EventRecordID":"n" (quarry's JSON).
std::set<uint64_t> recordIds(const std::string& text) {
  std::set<uint64_t> ids;
  // Both spellings are searched, so one function serves quarry's output and that of the peers.
  for (const char* open : {"<EventRecordID>", "\"EventRecordID\":\""}) {
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      // stoull stops at the first character that is not a digit, so the closing tag or quote need
      // not be cut off. An identifier listed twice counts once in the set.
      ids.insert(std::stoull(text.substr(at + std::strlen(open))));
    }
  }
  return ids;
}

// The records python-evtx renders that are what their header says: a
// record whose body does not carry its header's identifier is damage that
// it renders all the same (a record wiped from its middle on shows as
// record 0), which quarry leaves out and counts among the damaged bytes.
constexpr const char* kPythonIds = R"PY(
import re, sys
import Evtx.Evtx as evtx
with evtx.Evtx(sys.argv[1]) as log:
    for rec in log.records():
        try:
            x = rec.xml()
        except Exception:
            continue
        m = re.search(r"<EventRecordID>(\d+)</EventRecordID>", x)
        if m and int(m.group(1)) == rec.record_num():
            print(m.group(0))
)PY";

// The damaged files of the writer: every record that evtxexport or
// python-evtx lists, quarry lists too, and quarry lists every readable one.
TEST(CrossCheckTest, QuarryListsEveryRecordThePeersListInDamagedFiles) {
  const bool evtxexport = haveCommand("evtxexport");
  const bool python = havePythonEvtx();
  // One peer is enough to run the test; the comparison with d.readable below needs none of them.
  if (!evtxexport && !python) GTEST_SKIP() << "neither evtxexport nor python3-evtx is installed";
  for (const DamagedFile& d : damagedFiles()) {
    SCOPED_TRACE(d.name);
    const std::string path = tempPath("crosscheck_" + d.name);
    ASSERT_FALSE(d.file.writeTo(path));
    // Error output is dropped and the exit status is not looked at, here and for the peers: on a
    // damaged file only the listed records count.
    const std::set<uint64_t> mine = recordIds(run(std::string("'") + QUARRY_BIN + "' '" + path + "' 2>/dev/null").out);
    // Equality works in both directions: a missing record fails, and so does one listed beyond the
    // readable ones.
    EXPECT_EQ(mine, std::set<uint64_t>(d.readable.begin(), d.readable.end()));
    std::vector<std::pair<std::string, std::set<uint64_t>>> peers;
    if (evtxexport) peers.emplace_back("evtxexport", recordIds(run("evtxexport -f xml '" + path + "' 2>/dev/null").out));
    if (python) {
      const std::string script = path + ".ids.py";
      std::ofstream(script) << kPythonIds;
      peers.emplace_back("python-evtx", recordIds(run("/usr/bin/python3 '" + script + "' '" + path + "' 2>/dev/null").out));
      std::remove(script.c_str());
    }
    for (const auto& [peer, ids] : peers) {
      // Checked in one direction only. A peer may give up on records that quarry still reads, but
      // must not list one that quarry lacks.
      for (uint64_t id : ids) EXPECT_EQ(mine.count(id), 1u) << peer << " lists record " << id;
    }
    std::remove(path.c_str());
  }
}

TEST(CrossCheckTest, DemoFileIsReadable) {
  const bool evtxexport = haveCommand("evtxexport");
  const bool python = havePythonEvtx();
  if (!evtxexport && !python) GTEST_SKIP() << "neither evtxexport nor python3-evtx is installed";
  const std::string path = tempPath("crosscheck_demo.evtx");
  const CommandResult made = run(std::string("'") + EVTX_MAKE_DEMO_PATH + "' '" + path + "'");
  ASSERT_EQ(made.status, 0) << made.out;
  // Without an output path the program must exit with status 2.
  EXPECT_EQ(run(std::string("'") + EVTX_MAKE_DEMO_PATH + "' 2>/dev/null").status, 2);
  if (evtxexport) {
    const CommandResult r = run("evtxexport -f xml '" + path + "' 2>&1");
    ASSERT_EQ(r.status, 0);
    const auto events = parseEvtxexport(r.out);
    ASSERT_EQ(events.size(), 40u);
    std::map<uint16_t, int> byId;
    for (const auto& e : events) ++byId[e.eventId];
    // Checked before byId[1102] is read, because operator[] would add a missing key and change the
    // size.
    EXPECT_EQ(byId.size(), 4u);
    EXPECT_EQ(byId[1102], 1);
  }
  if (python) {
    const PythonResult r = readWithPython(path);
    // One file verdict and two chunk verdicts: the 40 demo events are spread over two chunks.
    EXPECT_EQ(r.verdicts, (std::vector<std::string>{"FILE True", "CHUNK True", "CHUNK True"}));
    EXPECT_EQ(r.events.size(), 40u);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace evtxwriter
