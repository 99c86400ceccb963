// Forwarding with the selection by id and the source key: the collector
// gets exactly the events quarry would print with the same options, tagged.
#include <gtest/gtest.h>

#include "tests/output/collectors.h"
#include "tests/output/quarry_runs.h"

namespace outtest {
namespace {

TEST(SelectionForwarding, SendsTheSelectedEventsWithTheirSource) {
  const std::string sample = SamplePath("security.evtx");
  if (sample.empty()) GTEST_SKIP() << "sample security.evtx not found under " << EVTX_SAMPLES_DIR;
  const std::vector<std::vector<std::string>> cases = {
      {"-id", "4624"},
      {"-xid", "4624,4672", "-rid", "100-300", "-source"},
      {"-source"},
  };
  for (const auto& selection : cases) {
    SCOPED_TRACE(selection[0]);
    std::vector<std::string> args = selection;
    args.push_back(sample);
    RunResult printed = RunQuarry(args);
    ASSERT_EQ(printed.status, 0);
    const std::vector<std::string> expected = Tagged(Lines(printed.out), R"("t")");
    ASSERT_FALSE(expected.empty());

    TcpCollector collector(0, false);
    std::vector<std::string> forward = {"-type", "tcp", "-tcp", collector.Address(), "-tag", "t"};
    forward.insert(forward.end(), args.begin(), args.end());
    RunResult run = RunQuarry(forward);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(collector.WaitClosed(milliseconds(10000)));
    EXPECT_EQ(collector.Lines(), expected);
  }
}

}  // namespace
}  // namespace outtest
