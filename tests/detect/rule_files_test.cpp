// The listing of rule files: a folder's *.yml and *.yaml files, found
// recursively without entering links to folders, in byte order of their
// paths, each with the stamp StampFile gives when stamps are asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

TEST(RuleFilesTest, AMissingPathIsAnError) {
  std::vector<std::string> files;
  std::vector<std::string> problems;
  errors::Error err = detect::ListRuleFiles({"/nonexistent/rules"}, &files, &problems);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "rules path /nonexistent/rules does not exist");
}

}  // namespace
