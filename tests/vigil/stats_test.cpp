// The monitor's statistics: what is counted, and the exact layout of the
// summary and the live line, with start and stop times chosen by the test.
#include "tools/vigil/stats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/vigil/event_maps.h"

namespace {

using vigil::Clock;
using namespace std::chrono_literals;

// 2019-03-04T05:06:07Z.
constexpr int64_t kStartUnix = 1551675967;
// Every start and stop time in these tests is an offset from this fixed instant, so the expected
// durations and rates don't depend on when the test runs.
const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(kStartUnix));

// An event created at createdUnix (its record identifier is not read).
evtx::SableMapPtr EventMap(int64_t eventId, int64_t createdUnix) {
  return vigiltest::SystemEventMap(eventId, 1, createdUnix);
}

// Counts events with these identifiers, the n-th created n seconds after
// the start.
std::unique_ptr<vigil::Stats> Counted(const std::vector<int64_t>& ids, const std::vector<int64_t>& filters = {}) {
  auto stats = std::make_unique<vigil::Stats>(filters);
  // Replaces whatever start the constructor left, so that elapsed time is measured from kStart.
  stats->Start = kStart;
  // An identifier in `filters` still uses up its second. With {4624, 4625, 4624, 4625} and filter
  // 4625, the last counted event is the third, at 05:06:10; the dropped fourth, at 05:06:11, must
  // not move TimeLastEvent.
  for (size_t i = 0; i < ids.size(); ++i) stats->Update(*EventMap(ids[i], kStartUnix + static_cast<int64_t>(i) + 1));
  return stats;
}

TEST(StatsTest, SummaryLayout) {
  // The events fall 1, 2 and 3 seconds after the start but the stop is at 2 seconds, so
  // TimeLastEvent lies past Stop. Rates divide by stop minus start, not by the span of the events:
  // 3 / 2 = 1.50 overall, 2 / 2 = 1.00 for 4624.
  auto stats = Counted({4624, 4624, 4625});
  EXPECT_EQ(stats->SummaryText(kStart + 2s),
            "\n\n###### Summary #######\n\n"
            "Start: 2019-03-04T05:06:07Z\n"
            "Stop: 2019-03-04T05:06:09Z\n"
            "TimeLastEvent: 2019-03-04T05:06:10Z\n"
            "Duration (stop - start): 2s\n"
            "EventCount: 3\n"
            "Average EPS: 1.50 eps\n"
            "EventIDs:\n"
            "\t 4624: 2 (1.00 eps)\n"
            "\t 4625: 1 (0.50 eps)\n");
  // SummaryText also stores the stop time it is given, so this check has to follow the call.
  EXPECT_EQ(stats->Stop, kStart + 2s);
}

TEST(StatsTest, SummaryFigures) {
  const struct {
    const char* name;
    std::vector<int64_t> ids;
    std::vector<int64_t> filters;
    Clock::duration elapsed;
    std::string expectedTail;  // from "TimeLastEvent" on
  } cases[] = {
      {"identifiers sorted", {5, 3, 5}, {}, 2s,
       "TimeLastEvent: 2019-03-04T05:06:10Z\nDuration (stop - start): 2s\nEventCount: 3\nAverage EPS: 1.50 eps\n"
       "EventIDs:\n\t 3: 1 (0.50 eps)\n\t 5: 2 (1.00 eps)\n"},
      {"filtered out entirely", {4624, 4625, 4624, 4625}, {4625}, 2s,
       "TimeLastEvent: 2019-03-04T05:06:10Z\nDuration (stop - start): 2s\nEventCount: 2\nAverage EPS: 1.00 eps\n"
       "EventIDs:\n\t 4624: 2 (1.00 eps)\n"},
      {"ten events in two seconds", std::vector<int64_t>(10, 7), {}, 2s,
       "TimeLastEvent: 2019-03-04T05:06:17Z\nDuration (stop - start): 2s\nEventCount: 10\nAverage EPS: 5.00 eps\n"
       "EventIDs:\n\t 7: 10 (5.00 eps)\n"},
      {"no events", {}, {}, 90s + 250ms,
       "TimeLastEvent: 0001-01-01T00:00:00Z\nDuration (stop - start): 1m30.25s\nEventCount: 0\n"
       "Average EPS: 0.00 eps\nEventIDs:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stats = Counted(c.ids, c.filters);
    const std::string summary = stats->SummaryText(kStart + c.elapsed);
    const size_t at = summary.find("TimeLastEvent: ");
    // Ends the test here if the marker is absent, since substr would throw on npos.
    ASSERT_NE(at, std::string::npos) << summary;
    EXPECT_EQ(summary.substr(at), c.expectedTail);
  }
}

TEST(StatsTest, LogsLeftBehindAndTheRecordsLostWithThemCloseTheSummary) {
  using Cause = evtx::MonitorLoss::Cause;
  const struct {
    const char* name;
    // Each loss is a cause, a number of records and a flag for an unknown number. The flagged
    // clear counts as a clear and adds the last line, but leaves the total at 12. A kMissed loss
    // adds its 10 records to the total without counting as a log left behind: 3 + 10 = 13 records,
    // 2 logs.
    std::vector<evtx::MonitorLoss> losses;
    std::string expectedTail;  // after the identifiers
  } cases[] = {
      {"nothing seen", {}, ""},
      {"a clear with records known lost and one unknown",
       {{Cause::kCleared, 12, false}, {Cause::kCleared, 0, true}},
       "Logs cleared: 2, rotated away or deleted: 0\n"
       "Records lost: 12 (cleared before they could be read: 12, rotated away or deleted: 0, missed: 0)\n"
       "Clears after which records may have been lost: 1\n"},
      {"rotated, deleted, and a wrap overtaking",
       {{Cause::kRotatedAway, 0, false}, {Cause::kDeleted, 3, false}, {Cause::kMissed, 10, false}},
       "Logs cleared: 0, rotated away or deleted: 2\n"
       "Records lost: 13 (cleared before they could be read: 0, rotated away or deleted: 3, missed: 10)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stats = Counted({4624});
    for (const evtx::MonitorLoss& loss : c.losses) stats->CountLoss(loss);
    const std::string summary = stats->SummaryText(kStart + 2s);
    const std::string ids = "EventIDs:\n\t 4624: 1 (0.50 eps)\n";
    const size_t at = summary.find(ids);
    ASSERT_NE(at, std::string::npos) << summary;
    // Compares through to the end of the text, so the empty tail of the first case proves that no
    // loss lines are printed when nothing was lost.
    EXPECT_EQ(summary.substr(at + ids.size()), c.expectedTail);
  }
}

TEST(StatsTest, DisplayLine) {
  auto none = Counted({});
  EXPECT_EQ(none->DisplayText(kStart + 1s),
            "Start: 2019-03-04T05:06:07Z TimeLastEvent: 0001-01-01T00:00:00Z EventCount: 0 EPS: 0.00 e/s\r");
  // The rate runs up to the time passed in: 3 events / 4 s = 0.75. The line ends in a carriage
  // return, so on a terminal the next one overwrites it.
  auto three = Counted({1, 2, 3});
  EXPECT_EQ(three->DisplayText(kStart + 4s),
            "Start: 2019-03-04T05:06:07Z TimeLastEvent: 2019-03-04T05:06:10Z EventCount: 3 EPS: 0.75 e/s\r");
}

TEST(StatsTest, TimesAreShownInUTCWhateverTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  // Tokyo is nine hours ahead of UTC, so local time would show as 14:06:07.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(vigil::FormatTime(kStart), "2019-03-04T05:06:07Z");
  // The fraction is cut off, not rounded up to 05:06:08.
  EXPECT_EQ(vigil::FormatTime(evtx::UTCTime{kStartUnix, 999999999}), "2019-03-04T05:06:07Z");
  // A variable that was unset is removed again, because an empty TZ is not the same as none.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library take up the restored zone for the tests that follow in this process.
  tzset();
}

}  // namespace
