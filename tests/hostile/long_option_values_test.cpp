// Option values as long as a command line allows (128 KiB per argument):
// the date forms and the option parser answer with an error, never by
// running out of stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args/datevar.h"
#include "args/flagset.h"
#include "dateutil/dateutil.h"

namespace {

constexpr size_t kLongest = 128 * 1024;

TEST(LongOptionValuesTest, DateFormsRefuseLongTexts) {
  // Each text repeats what one of the recognising patterns lets run on.
  const std::vector<std::string> texts = {
      "A" + std::string(kLongest, 'a'),                     // day and month names
      "01 Jan 06 15:04 " + std::string(kLongest, 'M'),      // zone abbreviation
      "Monday, 02-Jan" + std::string(kLongest, 'a') + "-06 15:04:05 MST",
      std::string(kLongest, '9'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_TRUE(dateutil::Parse(text).err);
  }
}

TEST(LongOptionValuesTest, StartOptionWithALongValueIsAComplaint) {
  std::string complaints;
  args::FlagSet flags("quarry");
  flags.SetOutput(&complaints);
  args::DateVar start;
  flags.Var(start, "start", "Print logs starting from start");
  EXPECT_EQ(flags.Parse({"-start", "A" + std::string(kLongest, 'a'), "file.evtx"}), args::ParseStatus::kError);
  EXPECT_EQ(complaints.rfind("invalid value \"Aaaa", 0), 0u) << complaints.substr(0, 100);
}

}  // namespace
