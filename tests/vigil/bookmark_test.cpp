// The bookmark file: its text, read back as written, replaced whole, and
// refused when it is something else.
#include "tools/vigil/bookmark.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/vigil/gzip_read.h"
#include "tests/vigil/vigil_process.h"

namespace {

using vigiltest::ReadFile;

// One record is saved twice to the same path, first with an output file and then without, so the
// second half also covers replacing a longer bookmark by a shorter one.
TEST(BookmarkTest, WrittenAsTextAndReadBackAsWritten) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("bm");
  // The time is seconds and nanoseconds: 1704067278 is 78 seconds past 2024-01-01T00:00:00Z, and
  // 5000 ns are 5 µs, hence 00:01:18.000005Z in the text below.
  vigil::BookmarkRecord record{"/logs/Security.evtx", vigil::Position{{2049, 131075}, 4711, {1704067278, 5000}},
                               "/data/out.gz", 123456};
  ASSERT_FALSE(vigil::SaveBookmark(path, record));
  // The text is compared whole, so the order of the lines and the newline after the last one count
  // too.
  EXPECT_EQ(ReadFile(path),
            "vigil-bookmark 1\n"
            "path /logs/Security.evtx\n"
            "device 2049\n"
            "inode 131075\n"
            "record 4711\n"
            "time 2024-01-01T00:01:18.000005Z\n"
            "output /data/out.gz\n"
            "output-length 123456\n");
  auto [back, err] = vigil::LoadBookmark(path);
  ASSERT_TRUE(back.has_value()) << err.message();
  EXPECT_EQ(back->path, record.path);
  EXPECT_TRUE(back->position.file == record.position.file);
  EXPECT_EQ(back->position.recordId, 4711);
  EXPECT_TRUE(back->position.time == record.position.time);
  EXPECT_EQ(back->output, record.output);
  EXPECT_EQ(back->outputLength, 123456);
  // No temporary file is left behind.
  EXPECT_FALSE(std::ifstream(path + ".new").good());

  // Without an output file, no output lines.
  record.output.clear();
  // outputLength still holds 123456 here: the empty output path alone drops both lines, and one
  // search for "output" covers the two.
  ASSERT_FALSE(vigil::SaveBookmark(path, record));
  EXPECT_EQ(ReadFile(path).find("output"), std::string::npos);
  auto [plain, plainErr] = vigil::LoadBookmark(path);
  ASSERT_TRUE(plain.has_value()) << plainErr.message();
  EXPECT_EQ(plain->output, "");
}

TEST(BookmarkTest, NoFileIsNoBookmarkAndAnythingElseIsAnError) {
  vigiltest::TempDir dir;
  // A missing file gives neither record nor error, which lets a caller tell a first start from a
  // damaged bookmark.
  auto [none, noneErr] = vigil::LoadBookmark(dir.File("missing"));
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(noneErr);

  const struct {
    const char* name;
    std::string text;
    // The end of the expected message; the loop puts the path and "cannot be used" before it.
    std::string why;
  } cases[] = {
      {"empty", "", "not a bookmark file"},
      {"another file", "hello\n", "not a bookmark file"},
      {"record missing", "vigil-bookmark 1\ndevice 1\ninode 2\ntime 2024-01-01T00:00:00Z\n", "lines missing"},
      {"bad number", "vigil-bookmark 1\ndevice x\ninode 2\nrecord 3\ntime 2024-01-01T00:00:00Z\n", "bad device x"},
      {"output without its length", "vigil-bookmark 1\ndevice 1\ninode 2\nrecord 3\ntime 2024-01-01T00:00:00Z\noutput /o.gz\n",
       "lines missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bm");
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before LoadBookmark reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    auto [record, err] = vigil::LoadBookmark(path);
    EXPECT_FALSE(record.has_value());
    EXPECT_EQ(err.message(), "bookmark " + path + " cannot be used: " + c.why);
  }
}

}  // namespace
