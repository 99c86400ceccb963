// vigil forwarding what it follows: in process, what the collector accepted
// as the monitor learns it; as a program, events appended to a live file
// reaching a collector, and a collector given up on ending the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <regex>
#include <thread>

#include "tests/output/collectors.h"
#include "tests/vigil/live_file.h"
#include "tests/vigil/vigil_process.h"
#include "tools/vigil/bookmark.h"
#include "tools/vigil/forwarding.h"

namespace outtest {
namespace {

// Checks which records vigil counts as taken by a collector, first by handing events straight to a
// Forwarding, then by running vigil on a live file and reading its exit status, log and bookmark.
// EventWithRecordID builds the smallest event these tests need, its id a string under Event and
// System, from the inside out because each map is moved into its parent. Delivery goes on beside
// the test, so progress is polled with Eventually before it is asserted.
evtx::SableMapPtr EventWithRecordID(int64_t id) {
  auto system = std::make_unique<evtx::SableMap>();
  system->Set("EventRecordID", evtx::SableElement(std::to_string(id)));
  auto root = std::make_unique<evtx::SableMap>();
  root->Set("System", evtx::SableElement(std::move(system)));
  auto event = std::make_unique<evtx::SableMap>();
  event->Set("Event", evtx::SableElement(std::move(root)));
  return event;
}

// Polls every 5 ms for up to about 10 seconds and returns false when time runs out, so the caller
// has to assert the result. The condition is tested before the deadline, so one that already holds
// returns at once.
bool Eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Fills in the target and short delivery times and keeps the other options of `o`. With retries
// limited to 300 ms, a test that waits for the collector to be given up on stays well within the
// 10 seconds of Eventually.
tools::ForwardingOptions HttpTo(const std::string& url, tools::ForwardingOptions o = {}) {
  o.type = "http";
  o.http = url;
  EXPECT_FALSE(o.delivery.sendTimeout.Set("200ms"));
  EXPECT_FALSE(o.delivery.retryFor.Set("300ms"));
  EXPECT_FALSE(o.delivery.retryMin.Set("10ms"));
  EXPECT_FALSE(o.delivery.retryMax.Set("50ms"));
  return o;
}

// The last accepted record moves over delivered events and events refused
// for good, never over one given up on.
TEST(VigilForwarding, TheLastAcceptedRecordStopsBeforeWhatTheCollectorDidNotTake) {
  // Requests count from 0, so with one event each, 101 and 102 are taken, 103 is refused with 400,
  // 104 is taken and 105 gets no answer. The condition is i >= 4 rather than i == 4 because a
  // retry of 105 arrives as a later request and must stall too.
  HttpCollector collector([](size_t i) {
    HttpAnswer a;
    if (i == 2) a.status = 400;
    if (i >= 4) a.never = true;
    return a;
  });
  // Atomic, so that the callback may set it from another thread while the test polls it.
  std::atomic<bool> gaveUp{false};
  auto forwarding = vigil::Forwarding::Build(HttpTo(collector.Url("/")), [&] { gaveUp = true; });
  ASSERT_NE(forwarding, nullptr);
  EXPECT_EQ(forwarding->LastAcceptedRecordID(), std::nullopt);
  for (int64_t id = 101; id <= 106; ++id) forwarding->Send(*EventWithRecordID(id));

  ASSERT_TRUE(Eventually([&] { return gaveUp.load(); }));
  // 104 shows that the refused 103 did not hold the record back, while 105, given up on, did.
  EXPECT_EQ(forwarding->LastAcceptedRecordID(), 104);
  // Finish reports the loss by returning false, and must not move the record past 104 while
  // closing down.
  EXPECT_FALSE(forwarding->Finish(std::chrono::seconds(5)));
  EXPECT_EQ(forwarding->LastAcceptedRecordID(), 104);
}

TEST(VigilForwarding, TheLastAcceptedRecordFollowsTheCollector) {
  HttpCollector collector(200, false);
  auto forwarding = vigil::Forwarding::Build(HttpTo(collector.Url("/")), [] {});
  ASSERT_NE(forwarding, nullptr);
  for (int64_t id = 7; id <= 9; ++id) forwarding->Send(*EventWithRecordID(id));
  // The record has to reach 9 while forwarding is still running, not only at the end. Until
  // something is accepted the optional is empty and compares unequal to 9.
  ASSERT_TRUE(Eventually([&] { return forwarding->LastAcceptedRecordID() == 9; }));
  // Nothing waits for this event before Finish, which therefore has to deliver what is still
  // queued and return true.
  forwarding->Send(*EventWithRecordID(10));
  EXPECT_TRUE(forwarding->Finish(std::chrono::seconds(5)));
  EXPECT_EQ(forwarding->LastAcceptedRecordID(), 10);
}

// Takes the first quoted EventRecordID of each line, in line order. A line without one is skipped,
// so the result can be shorter than the input.
std::vector<int64_t> RecordIds(const std::vector<std::string>& lines) {
  static const std::regex kRecordId(R"re("EventRecordID":"(\d+)")re");
  std::vector<int64_t> ids;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, kRecordId)) ids.push_back(std::stoll(m[1]));
  }
  return ids;
}

TEST(VigilForwarding, NewEventsOfALiveFileReachTheCollectorTagged) {
  vigiltest::TempDir dir;
  vigiltest::LiveFile live(dir.File("live.evtx"));
  evtxwriter::ChunkBuilder chunk = vigiltest::MakeChunk(1, 5);
  live.WriteChunk(0, chunk);
  live.WriteHeader(1);
  TcpCollector collector(0, false);
  vigiltest::VigilProcess vigil({"-d", "-type", "tcp", "-tcp", collector.Address(), "-tag", "edge <7>", live.path()},
                                dir.path());
  // The first pass must be over before the chunk grows, so that records 6 to 8 are found as
  // additions to a file already being followed.
  ASSERT_TRUE(vigil.WaitForPass(1));
  ASSERT_TRUE(vigiltest::AddEvents(chunk, 6, 3));
  live.WriteChunk(0, chunk);
  // Once vigil has logged the last event, a shutdown still sends what is
  // queued.
  ASSERT_TRUE(vigil.WaitForRecord(8));
  vigil.Signal(SIGINT);
  EXPECT_EQ(vigil.Wait(), 1);

  // Every event vigil reported went to the collector, in the same order.
  const std::vector<std::string> lines = collector.Lines();
  const std::vector<int64_t> reported = vigiltest::RecordIds(vigiltest::EventLines(vigil.Err()));
  EXPECT_EQ(RecordIds(lines), reported);
  // Guards the end() - 3 below. Just the last three ids are fixed; whatever was reported before
  // them only has to match what the collector got.
  ASSERT_GE(reported.size(), 3u);
  EXPECT_EQ(std::vector<int64_t>(reported.end() - 3, reported.end()), (std::vector<int64_t>{6, 7, 8}));
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with(R"(,"tags":"edge \u003c7\u003e"})")) << line;
  EXPECT_NE(vigil.Err().find("INFO - Forwarding done: " + std::to_string(reported.size()) +
                             " events written, 0 resent after a broken connection (may arrive twice); TCP does not "
                             "confirm what the collector read\n"),
            std::string::npos)
      << vigil.Err();
}

TEST(VigilForwarding, ACollectorGivenUpOnEndsTheRunAsAFailure) {
  vigiltest::TempDir dir;
  vigiltest::LiveFile live(dir.File("live.evtx"));
  live.WriteChunk(0, vigiltest::MakeChunk(1, 5));
  live.WriteHeader(1);
  // A port nobody listens on, so no attempt can connect and the run ends by giving up.
  const std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
  vigiltest::VigilProcess vigil({"-e", "-type", "http", "-http", url, "-retryFor", "300ms", "-retryMin", "10ms",
                                 "-retryMax", "50ms", live.path()},
                                dir.path());
  EXPECT_EQ(vigil.Wait(), 1);
  const std::string err = vigil.Err();
  EXPECT_NE(err.find("ERROR - Giving up on remote http log server " + url +
                     " after retrying for 300ms: the events not sent are lost\n"),
            std::string::npos)
      << err;
  // All 5 events are lost but one counts as retried, although pauses of at most 50 ms leave room
  // for several attempts in 300 ms: the number is of events, not of attempts.
  EXPECT_NE(err.find("INFO - Forwarding done: 0 events sent, 1 retried, 5 lost\n"), std::string::npos) << err;
}

// With a bookmark, what the collector never took is sent by the next run,
// and what it took is not sent again.
TEST(VigilForwarding, TheBookmarkStopsBeforeWhatTheCollectorDidNotTake) {
  vigiltest::TempDir dir;
  vigiltest::LiveFile live(dir.File("live.evtx"));
  live.WriteChunk(0, vigiltest::MakeChunk(1, 5));
  live.WriteHeader(1);
  const std::string bookmark = dir.File("live.bookmark");
  {
    // Requests 0 and 1 are answered, which covers records 1 and 2; from record 3 on nothing is,
    // retries included. The bookmark must therefore stop at 2.
    HttpCollector stalls([](size_t i) {
      HttpAnswer a;
      if (i >= 2) a.never = true;
      return a;
    });
    vigiltest::VigilProcess vigil({"-e", "-b", bookmark, "-type", "http", "-http", stalls.Url("/"), "-sendTimeout",
                                   "100ms", "-retryFor", "300ms", "-retryMin", "10ms", "-retryMax", "50ms",
                                   live.path()},
                                  dir.path());
    EXPECT_EQ(vigil.Wait(), 1);
    auto [record, err] = vigil::LoadBookmark(bookmark);
    ASSERT_TRUE(record.has_value()) << err.message();
    EXPECT_EQ(record->position.recordId, 2) << vigil.Err();
  }
  HttpCollector healthy(200, false);
  vigiltest::VigilProcess vigil({"-d", "-b", bookmark, "-type", "http", "-http", healthy.Url("/"), live.path()},
                                dir.path());
  ASSERT_TRUE(vigil.WaitForRecord(5));
  // A record in vigil's log is not yet one the collector took, so the test also waits for the
  // three deliveries before it interrupts the run.
  ASSERT_TRUE(Eventually([&] { return healthy.Accepted().size() >= 3; }));
  vigil.Signal(SIGINT);
  EXPECT_EQ(vigil.Wait(), 1);
  // The exact list shows both halves of the rule: 3 to 5 were not lost with the first run, and 1
  // and 2 were not sent twice.
  EXPECT_EQ(RecordIds(healthy.Accepted()), (std::vector<int64_t>{3, 4, 5}));
  // Read after vigil has exited, when the bookmark must have moved on from 2 to the last record
  // delivered.
  auto [record, err] = vigil::LoadBookmark(bookmark);
  ASSERT_TRUE(record.has_value()) << err.message();
  EXPECT_EQ(record->position.recordId, 5);
}

}  // namespace
}  // namespace outtest
