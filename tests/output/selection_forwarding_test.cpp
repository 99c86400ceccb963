// Forwarding a folder of logs with the selection by id and the source key:
// the collector gets exactly the events quarry would print with the same
// options, tagged, in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/output/collectors.h"
#include "tests/output/quarry_runs.h"
#include "tests/support/evtx_writer.h"

namespace outtest {
namespace {

using namespace evtxwriter;

// Builds small event logs under a fresh temporary folder and runs quarry twice on them with the
// same selection, once printing and once forwarding to a TCP collector. The printed lines, with
// the tag added by Tagged, are what the collector must have received, so no test spells out an
// event's JSON. WriteLog returns void because gtest's ASSERT macros need that, and a log must be
// written before the run that reads it.
void WriteLog(const std::string& path, const std::vector<uint16_t>& ids, uint64_t firstRecord) {
  std::vector<EventSpec> events;
  for (uint16_t id : ids) {
    EventSpec e;
    e.eventId = id;
    e.data = {{"TargetUserName", Value::string("alice")}};
    events.push_back(e);
  }
  EventStreamOptions opt;
  opt.firstRecordId = firstRecord;
  EventFile ef = writeEventFile(events, opt);
  ASSERT_EQ(ef.error, "");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto err = ef.file.writeTo(path);
  ASSERT_FALSE(err) << *err;
}

TEST(SelectionForwarding, SendsTheSelectedEventsOfAFolderWithTheirSource) {
  char tmpl[] = "/tmp/selection_forwarding.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // The logs differ in folder depth, in the case of the extension and in record ids. Counting up
  // from 10, 1 and 300 gives 10 to 13, 1 to 2 and 300 to 302, so the bounds of "-rid 11-300" cut
  // into the first and the last of these ranges.
  WriteLog(root + "/b/Security.EVTX", {4624, 4625, 4688, 4624}, 10);
  WriteLog(root + "/a.evtx", {4688, 4624}, 1);
  WriteLog(root + "/b/c/System.evtx", {7036, 4624, 7036}, 300);

  const std::vector<std::vector<std::string>> cases = {
      {"-source"},
      {"-id", "4624"},
      {"-xid", "4624,7036", "-source"},
      {"-rid", "11-300", "-id", "4624-4700", "-source"},
      // The form of printed events leaves forwarded ones as JSON.
      {"-id", "4624", "-source", "-format", "csv"},
  };
  for (const auto& selection : cases) {
    SCOPED_TRACE(selection[0]);
    std::vector<std::string> args = selection;
    args.push_back(root);
    // The JSON lines the same events print as.
    std::vector<std::string> printedArgs(args.begin(), std::find(args.begin(), args.end(), "-format"));
    // Without "-format" the copy already ends with the folder. In the csv case it stops after
    // "-source", 3 of 6 arguments, so the folder has to be put back.
    if (printedArgs.size() < args.size()) printedArgs.push_back(root);
    RunResult printed = RunQuarry(printedArgs);
    ASSERT_EQ(printed.status, 0);
    const std::vector<std::string> expected = Tagged(Lines(printed.out), R"("t")");
    // Two empty lists would compare equal below, so a selection that matches nothing must fail
    // here.
    ASSERT_FALSE(expected.empty());

    TcpCollector collector(0, false);
    std::vector<std::string> forward = {"-type", "tcp", "-tcp", collector.Address(), "-tag", "t"};
    forward.insert(forward.end(), args.begin(), args.end());
    RunResult run = RunQuarry(forward);
    EXPECT_EQ(run.status, 0);
    // The run's only words are its account of the events forwarded.
    EXPECT_NE(run.err.find(TcpTallyLine(expected.size(), 0) + "\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    // quarry's exit does not mean the collector has read everything; its lines are compared only
    // after it has seen the connection close.
    ASSERT_TRUE(collector.WaitClosed(milliseconds(10000)));
    EXPECT_EQ(collector.Lines(), expected);
  }
  std::filesystem::remove_all(root);
}

TEST(SelectionForwarding, SendsTheDetectionsOfRules) {
  char tmpl[] = "/tmp/selection_forwarding.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // The logs get their own folder, which keeps the rule file out of the folder given to quarry.
  // Two of the four events have id 4624, the one the rule selects, hence the 2 detections expected
  // below.
  WriteLog(root + "/logs/Security.evtx", {4624, 4625, 4688, 4624}, 10);
  const std::string rule = root + "/logon.yml";
  FILE* f = fopen(rule.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("title: Logon\nid: 44444444-0000-0000-0000-000000000001\nlogsource:\n  product: windows\n  service: security\n"
        "detection:\n  selection:\n    EventID: 4624\n  condition: selection\n",
        f);
  fclose(f);
  const std::vector<std::string> args = {"-rules", rule, "-source", root + "/logs"};
  RunResult printed = RunQuarry(args);
  ASSERT_EQ(printed.status, 0);
  const std::vector<std::string> expected = Tagged(Lines(printed.out), R"("t")");
  ASSERT_EQ(expected.size(), 2u);

  TcpCollector collector(0, false);
  std::vector<std::string> forward = {"-type", "tcp", "-tcp", collector.Address(), "-tag", "t"};
  forward.insert(forward.end(), args.begin(), args.end());
  RunResult run = RunQuarry(forward);
  EXPECT_EQ(run.status, 0) << run.err;
  // With rules the log also holds the hunting summary, so both lines are searched for and the
  // number of lines is not checked.
  EXPECT_NE(run.err.find(TcpTallyLine(expected.size(), 0) + "\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Hunting done: 1 rules loaded"), std::string::npos) << run.err;
  ASSERT_TRUE(collector.WaitClosed(milliseconds(10000)));
  EXPECT_EQ(collector.Lines(), expected);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace outtest
