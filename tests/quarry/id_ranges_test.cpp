// The identifier lists of -id, -xid and -rid: what they accept, what they
// refuse, and which identifiers they hold.
#include <gtest/gtest.h>

#include <limits>

#include "tools/quarry/filters.h"
#include "tools/quarry/id_ranges.h"

namespace {

using quarry::IdRanges;

// Set returns an error that tests true on refusal, so ASSERT_FALSE around it means the text was
// accepted. The cases probe numbers just outside the ranges as well as their ends, so a bound that
// is off by one shows up.
TEST(IdRanges, ReadsNumbersRangesAndOpenRanges) {
  struct Case {
    const char* text;
    std::vector<int64_t> in, out;
  } cases[] = {
      {"4624", {4624}, {4623, 4625, 0}},
      {"4624,4625,4688", {4624, 4625, 4688}, {4626, 4687, 4689}},
      {"4720-4738", {4720, 4729, 4738}, {4719, 4739}},
      {"5000-", {5000, std::numeric_limits<int64_t>::max()}, {4999, 0}},
      {"0", {0}, {1}},
      // Out of order, overlapping and adjacent parts are joined.
      {"30-40,1,35-50,2-3,51", {1, 2, 3, 30, 45, 50, 51}, {0, 4, 29, 52}},
      {"10-,3", {3, 10, 1000000}, {4, 9}},
      {"7-7", {7}, {6, 8}},
  };
  for (const auto& c : cases) {
    IdRanges r;
    ASSERT_FALSE(r.Set(c.text)) << c.text;
    EXPECT_TRUE(r.given());
    EXPECT_EQ(r.String(), c.text);
    for (int64_t id : c.in) EXPECT_TRUE(r.Contains(id)) << c.text << " " << id;
    for (int64_t id : c.out) EXPECT_FALSE(r.Contains(id)) << c.text << " " << id;
  }
  // 30-40 and 35-50 overlap and 51 directly follows 50, so they become 30-51; 1 and 2-3 become 1-3
  // the same way. Contains cannot tell joined ranges from separate ones, hence the look at
  // ranges().
  IdRanges joined;
  ASSERT_FALSE(joined.Set("30-40,1,35-50,2-3,51"));
  ASSERT_EQ(joined.ranges().size(), 2u);
  EXPECT_EQ(joined.ranges()[0].first, 1);
  EXPECT_EQ(joined.ranges()[0].last, 3);
  EXPECT_EQ(joined.ranges()[1].first, 30);
  EXPECT_EQ(joined.ranges()[1].last, 51);
}

TEST(IdRanges, RefusesWhatIsNotAList) {
  // The last two texts hold a number one above the largest int64_t, which must be refused rather
  // than wrap.
  for (const char* text : {"", ",", "4624,", ",4624", "4624,,4625", " 4624", "4624 ", "-5", "+5", "5--7", "9-3",
                           "0x10", "1.5", "abc", "-", "-10", "9223372036854775808", "1-9223372036854775808"}) {
    IdRanges r;
    const errors::Error err = r.Set(text);
    EXPECT_TRUE(err) << '"' << text << '"';
    EXPECT_FALSE(r.given()) << text;
    EXPECT_EQ(r.String(), "") << text;
  }
  IdRanges r;
  EXPECT_EQ(r.Set("4624,x").message(), "invalid id or range \"x\": expected N, FIRST-LAST or FIRST-");
  // A later list replaces an earlier one, also after a refused one.
  ASSERT_FALSE(r.Set("1"));
  // The refused list sits between two accepted ones; afterwards 1 must be gone and 3 present.
  ASSERT_TRUE(r.Set("2,"));
  ASSERT_FALSE(r.Set("3"));
  EXPECT_FALSE(r.Contains(1));
  EXPECT_TRUE(r.Contains(3));
}

TEST(EventFilter, CombinesTheLists) {
  IdRanges ids, notIds, records;
  // The filter is built while the lists are still unset, and later Set calls change its answers,
  // so the lists must stay alive as long as it is used.
  quarry::EventFilter filter(ids, notIds, records);
  EXPECT_FALSE(filter.Selects());
  EXPECT_TRUE(filter.Keeps(1, 1));

  ASSERT_FALSE(ids.Set("4600-4700"));
  ASSERT_FALSE(notIds.Set("4634"));
  EXPECT_TRUE(filter.Selects());
  EXPECT_TRUE(filter.UsesEventID());
  EXPECT_FALSE(filter.UsesRecordID());
  EXPECT_TRUE(filter.Keeps(4624, 0));
  EXPECT_FALSE(filter.Keeps(4634, 0));
  EXPECT_FALSE(filter.Keeps(4800, 0));

  ASSERT_FALSE(records.Set("100-"));
  EXPECT_TRUE(filter.UsesRecordID());
  EXPECT_TRUE(filter.Keeps(4624, 100));
  EXPECT_FALSE(filter.Keeps(4624, 99));
  // Exclusion wins: 4634 lies in 4600-4700 and record 100 in 100-, yet notIds drops the event.
  EXPECT_FALSE(filter.Keeps(4634, 100));
}

}  // namespace
