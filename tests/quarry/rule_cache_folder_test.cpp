// Where the rule cache is kept, from the environment.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tools/common/hunt_options.h"

namespace {

// Sets (or, for nullopt, removes) a variable for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change below, since setenv and unsetenv may invalidate the pointer from
    // getenv. old_ stays empty if the variable was unset, so the destructor removes it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the string literals passed below
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RuleCacheFolder, ComesFromTheEnvironmentOrTheAccount) {
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  const std::string accountHome = account->pw_dir;
  struct Case {
    std::optional<std::string> off, xdg, home;
    std::string want;
  };
  // A relative "/x/cache"-style path is passed over for HOME, and empty variables count like unset
  // ones, leaving the account's folder. "off" wins over both and gives an empty path.
  const Case cases[] = {
      {std::nullopt, "/x/cache", "/home/a", "/x/cache/quarry"},
      {std::nullopt, "relative", "/home/a", "/home/a/.cache/quarry"},
      {std::nullopt, std::nullopt, "/home/a", "/home/a/.cache/quarry"},
      {std::nullopt, std::nullopt, std::nullopt, accountHome + "/.cache/quarry"},
      {std::nullopt, "", "", accountHome + "/.cache/quarry"},
      {"off", "/x/cache", "/home/a", ""},
  };
  for (const Case& c : cases) {
    // The guards last one pass, so every case starts from the original environment.
    ScopedEnv off("QUARRY_RULE_CACHE", c.off);
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(tools::RuleCacheFolder(), c.want) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

}  // namespace
