// The listing of rule files: a folder's *.yml and *.yaml files, found
// recursively without entering links to folders, in byte order of their
// paths, each with the stamp StampFile gives when stamps are asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "detect/rules/rule_cache.h"
#include "detect/rules/rule_files.h"
#include "tests/detect/rule_test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(RuleFilesTest, FoldersAreListedRecursivelyInPathOrderWithTheirStamps) {
  rule_test::RuleFolder rules;
  for (const char* name : {"b.yml", "a.yaml", "Z.yml", "notes.txt", ".yml", "x.yml.bak", "sub/deep/c.yml",
                           "sub/d.yml", "sub-e.yml", "other/f.yml"}) {
    rules.Write(name, "title: t\n");
  }
  fs::create_directories(rules.path() + "/folder.yml");
  fs::create_symlink(rules.path() + "/b.yml", rules.path() + "/link.yml");
  fs::create_symlink(rules.path() + "/other", rules.path() + "/sub/linked");
  fs::create_symlink(rules.path() + "/missing.yml", rules.path() + "/dangling.yml");
  const std::string root = rules.path();
  const std::vector<std::string> expected = {root + "/Z.yml",       root + "/a.yaml",         root + "/b.yml",
                                             root + "/link.yml",    root + "/other/f.yml",    root + "/sub-e.yml",
                                             root + "/sub/d.yml",   root + "/sub/deep/c.yml"};
  for (const std::string& given : {root, root + "/"}) {
    for (bool stamping : {false, true}) {
      SCOPED_TRACE(given + (stamping ? " stamped" : ""));
      std::vector<std::string> files;
      std::vector<std::string> problems;
      std::vector<detect::ListedStamp> stamps;
      errors::Error err = detect::ListRuleFiles({given, root + "/b.yml"}, &files, &problems,
                                                stamping ? &stamps : nullptr);
      ASSERT_FALSE(err) << err.message();
      EXPECT_TRUE(problems.empty());
      std::vector<std::string> want;
      // A root given with its separator is not given another.
      for (const std::string& e : expected) want.push_back(root + "/" + e.substr(root.size() + 1));
      want.push_back(root + "/b.yml");
      EXPECT_EQ(files, want);
      if (!stamping) continue;
      ASSERT_EQ(stamps.size(), files.size());
      for (size_t i = 0; i < files.size(); i++) {
        detect::FileStamp stamp;
        ASSERT_TRUE(detect::StampFile(files[i], &stamp)) << files[i];
        EXPECT_TRUE(stamps[i].taken) << files[i];
        EXPECT_EQ(stamps[i].stamp, stamp) << files[i];
      }
    }
  }
}

// The files of a listing made with a memo of the last one, with the stamps
// they were given (taken now when they were left).
struct MemoListing {
  std::vector<std::string> files;
  std::vector<detect::FileStamp> stamps;
  std::string made;
};

MemoListing ListWithMemo(const std::vector<std::string>& paths, std::string_view known, bool leaveStamps) {
  MemoListing out;
  std::vector<std::string> problems;
  std::vector<detect::ListedStamp> listed;
  detect::FolderMemo memo(known, detect::WallClockNs());
  memo.leaveStamps = leaveStamps;
  errors::Error err = detect::ListRuleFiles(paths, &out.files, &problems, &listed, &memo);
  EXPECT_FALSE(err) << err.message();
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(listed.size(), out.files.size());
  for (size_t i = 0; i < listed.size() && i < out.files.size(); i++) {
    detect::FileStamp stamp;
    EXPECT_TRUE(detect::TakeListedStamp(out.files[i], listed[i], &stamp)) << out.files[i];
    out.stamps.push_back(stamp);
  }
  out.made = memo.made();
  return out;
}

// A folder whose stamp is what it was is not read again: the memo gives
// the very files and stamps a reading gives; a file added below, or a link
// whose target appears elsewhere, is seen; a memo cut short or damaged
// only costs a reading.
TEST(RuleFilesTest, FoldersFoundAsTheyWereAreNotReadAgain) {
  rule_test::RuleFolder rules;
  for (const char* name : {"tree/a.yml", "tree/sub/b.yml", "tree/sub/deep/c.yaml", "other/notes.txt"}) {
    rules.Write(name, "title: t\n");
  }
  fs::create_directories(rules.path() + "/links");
  fs::create_symlink(rules.path() + "/other/later.yml", rules.path() + "/links/linked.yml");
  const std::vector<std::string> paths = {rules.path() + "/tree", rules.path() + "/links", rules.path() + "/tree/a.yml"};
  // A folder changed a moment ago may change again unseen.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  settle();
  const MemoListing first = ListWithMemo(paths, "", false);
  std::vector<std::string> plain, problems;
  ASSERT_FALSE(detect::ListRuleFiles(paths, &plain, &problems));
  EXPECT_EQ(first.files, plain);
  // The tree is kept; the folder of links is not (what a link leads to may
  // change with the folder as it was).
  EXPECT_NE(first.made.find("c.yaml"), std::string::npos);
  EXPECT_EQ(first.made.find("linked.yml"), std::string::npos);
  for (bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "stamps left" : "stamps taken");
    const MemoListing again = ListWithMemo(paths, first.made, leave);
    EXPECT_EQ(again.files, first.files);
    EXPECT_EQ(again.stamps, first.stamps);
    EXPECT_EQ(again.made, first.made);
  }
  for (size_t n = 0; n < first.made.size(); n++) {
    std::string damaged = first.made;
    damaged[n] = static_cast<char>(damaged[n] ^ 0x01);
    EXPECT_EQ(ListWithMemo(paths, damaged, true).files, first.files) << "damage at " << n;
    EXPECT_EQ(ListWithMemo(paths, first.made.substr(0, n), false).files, first.files) << "cut at " << n;
  }
  rules.Write("tree/sub/deep/d.yml", "title: t\n");
  rules.Write("other/later.yml", "title: t\n");
  settle();
  const MemoListing changed = ListWithMemo(paths, first.made, true);
  plain.clear();
  ASSERT_FALSE(detect::ListRuleFiles(paths, &plain, &problems));
  EXPECT_EQ(changed.files, plain);
  EXPECT_NE(std::find(plain.begin(), plain.end(), rules.path() + "/links/linked.yml"), plain.end());
  EXPECT_NE(std::find(plain.begin(), plain.end(), rules.path() + "/tree/sub/deep/d.yml"), plain.end());
}

TEST(RuleFilesTest, AMissingPathIsAnError) {
  std::vector<std::string> files;
  std::vector<std::string> problems;
  errors::Error err = detect::ListRuleFiles({"/nonexistent/rules"}, &files, &problems);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "rules path /nonexistent/rules does not exist");
}

}  // namespace
