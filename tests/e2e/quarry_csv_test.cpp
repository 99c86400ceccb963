// quarry -format csv end to end: the exact bytes of a small file's rows,
// every row read back by Python's csv module and checked against the JSON
// of the same event (csv_check.py), on made events and on the real
// samples, with the options that choose files and events, and the forms
// that counted and forwarded events keep.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/run.h"
#include "tests/support/evtx_writer.h"

namespace {

using namespace evtxwriter;

const std::string kHeader = "Timestamp,Computer,Channel,EventID,RecordID,Level,Provider,Details\r\n";

std::string Samples() { return EVTX_SAMPLES_DIR; }
bool HaveSamples() { return std::filesystem::is_directory(Samples()); }

// Three events one second apart from 2017-01-01T00:00:00Z on: values with
// commas, quotes, a line break and non-ASCII text; unnamed data beside a
// named field, with qualifiers and a provider of a name alone; UserData.
std::string WriteEvents(const e2e::TempDir& dir, const std::string& name = "events.evtx") {
  EventSpec logon;
  logon.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
  logon.eventId = 4688;
  logon.level = 4;
  logon.data = {{"CommandLine", Value::string("cmd /c \"echo a, b\"\r\nnext")},
                {"User", Value::string("Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC")},
                {"LogonType", Value::uint32(3)},
                {"Reason", Value::null()}};
  EventSpec service;
  service.provider = "Service Control Manager";
  service.channel = "System";
  service.eventId = 7036;
  service.qualifiers = 16384;
  service.level = 4;
  service.data = {{"", Value::string("Windows Update")},
                  {"", Value::string("running")},
                  {"Param", Value::string("x")},
                  {"", Value::binary({0x01, 0x02, 0xFF}), "Binary"}};
  EventSpec cleared;
  cleared.providerGuid = Guid::mustParse("FC65DDD8-D6EF-4962-83D5-6E5CFE9CE148");
  cleared.provider = "Microsoft-Windows-Eventlog";
  cleared.eventId = 1102;
  cleared.computer = "DC-01.corp";
  cleared.userData = UserData{"LogFileCleared",
                              "http://manifests.microsoft.com/win/2004/08/windows/eventlog",
                              {{"SubjectUserName", Value::string("bob")}, {"SubjectDomainName", Value::string("CORP")}}};
  const std::vector<EventSpec> events = {logon, service, cleared};
  EventStreamOptions opt;
  opt.firstTimestamp = fileTimeFromUnix(1483228800, 0);
  EventFile ef = writeEventFile(events, opt);
  EXPECT_EQ(ef.error, "");
  const std::string path = dir.File(name);
  auto err = ef.file.writeTo(path);
  EXPECT_FALSE(err) << *err;
  return path;
}

const std::string kRows[] = {
    "2017-01-01T00:00:00Z,WKS-01,Security,4688,1,4,Microsoft-Windows-Security-Auditing,"
    "\"CommandLine: cmd /c \"\"echo a, b\"\"\r\nnext \xC2\xA6 User: Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xC2\xA6 "
    "LogonType: 3 \xC2\xA6 Reason: \"\r\n",
    "2017-01-01T00:00:01Z,WKS-01,System,7036,2,4,Service Control Manager,"
    "Data: Windows Update \xC2\xA6 Data1: running \xC2\xA6 Param: x \xC2\xA6 Binary: 0102FF\r\n",
    "2017-01-01T00:00:02Z,DC-01.corp,Security,1102,3,0,Microsoft-Windows-Eventlog,"
    "SubjectUserName: bob \xC2\xA6 SubjectDomainName: CORP\r\n",
};

std::string AllRows() { return kHeader + kRows[0] + kRows[1] + kRows[2]; }

// csv_check.py on quarry's run with `args`: its last line, or the failure.
std::string Check(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", CSV_CHECK, QUARRY_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = e2e::Run(argv);
  return r.status == 0 ? e2e::Lines(r.out).back() : r.out + r.err;
}

TEST(QuarryCSV, RowsOfAFileByteForByte) {
  e2e::TempDir dir;
  const std::string path = WriteEvents(dir);
  auto r = e2e::Run({QUARRY_BIN, "-format", "csv", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, AllRows());

  // With -source its column comes first.
  auto s = e2e::Run({QUARRY_BIN, "-format=csv", "-source", path});
  EXPECT_EQ(s.out, "Source," + kHeader + path + "," + kRows[0] + path + "," + kRows[1] + path + "," + kRows[2]);

  // A path that needs quotes gets them.
  const std::string odd = WriteEvents(dir, "a,b.evtx");
  auto q = e2e::Run({QUARRY_BIN, "-format", "csv", "-source", odd});
  EXPECT_EQ(q.out.substr(q.out.find('\n') + 1, odd.size() + 3), "\"" + odd + "\",");
}

TEST(QuarryCSV, RowsReadBackMatchTheJSON) {
  e2e::TempDir dir;
  const std::string path = WriteEvents(dir);
  EXPECT_EQ(Check({path}), "3 rows checked");
  EXPECT_EQ(Check({"-source", path}), "3 rows checked");
}

TEST(QuarryCSV, OneHeaderForFoldersAndSelections) {
  e2e::TempDir dir;
  WriteEvents(dir, "a.evtx");
  WriteEvents(dir, "b.evtx");
  const std::string file = dir.File("a.evtx");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int rows;
  } cases[] = {
      {{dir.path()}, kHeader + kRows[0] + kRows[1] + kRows[2] + kRows[0] + kRows[1] + kRows[2], 6},
      {{"-id", "7036,1102", file}, kHeader + kRows[1] + kRows[2], 2},
      {{"-xid", "7036", file}, kHeader + kRows[0] + kRows[2], 2},
      {{"-rid", "2-", file}, kHeader + kRows[1] + kRows[2], 2},
      {{"-start", "2017-01-01T00:00:01Z", file}, kHeader + kRows[1] + kRows[2], 2},
      {{"-stop", "2017-01-01T00:00:01Z", file}, kHeader + kRows[0] + kRows[1], 2},
      {{"-id", "1", file}, kHeader, 0},
      {{"-c", file}, AllRows(), 3},
      // Printing through the event loop instead of the chunk stream.
      {{"-d", file}, AllRows(), 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QUARRY_BIN, "-format", "csv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = e2e::Run(argv);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(Check(c.args), std::to_string(c.rows) + " rows checked") << c.args[0];
  }

  // -out gets what standard output would.
  const std::string out = dir.File("timeline.csv");
  auto r = e2e::Run({QUARRY_BIN, "-format", "csv", "-out", out, file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(e2e::ReadFile(out), AllRows());
}

TEST(QuarryCSV, CountsAndHeadersKeepTheirForms) {
  e2e::TempDir dir;
  const std::string path = WriteEvents(dir);
  EXPECT_EQ(e2e::Run({QUARRY_BIN, "-format", "csv", "-s", path}).out, e2e::Run({QUARRY_BIN, "-s", path}).out);
  EXPECT_EQ(e2e::Run({QUARRY_BIN, "-format", "csv", "-H", path}).out, e2e::Run({QUARRY_BIN, "-H", path}).out);
  // Carving prints whatever else is asked, as rows here.
  EXPECT_EQ(e2e::Run({QUARRY_BIN, "-format", "csv", "-c", "-s", path}).out.rfind(AllRows(), 0), 0u);
}

TEST(QuarryCSV, RealSamplesReadBackMatchTheJSON) {
  if (!HaveSamples()) GTEST_SKIP() << "sample folder " << Samples() << " not present";
  const std::string check = Check({Samples()});
  EXPECT_TRUE(check.ends_with(" rows checked")) << check;
  EXPECT_NE(check, "0 rows checked");
  EXPECT_EQ(Check({"-source", "-id", "4624-4700,7036", Samples()}).find("FAIL"), std::string::npos);
  EXPECT_EQ(Check({"-start", "2019-01-01T00:00:00Z", "-stop", "2020-12-31T00:00:00Z", Samples()}).find("FAIL"),
            std::string::npos);
}

}  // namespace
