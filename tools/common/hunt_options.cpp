#include "tools/common/hunt_options.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tools {

void DeclareHuntOptions(args::FlagSet& flags, HuntOptions& o, std::string_view what, std::string_view more) {
  flags.Var(o.rules, "rules",
            fmt::format("{} only the events that match a Sigma rule of `path` (a rule file, or a folder searched for "
                        "*.yml and *.yaml), once per matching rule with the rule under the key @rule; may be given "
                        "several times{}{}",
                        what, more.empty() ? "" : "; ", more));
  flags.String(o.level, "level", "With -rules, only rules of `level` or above (informational, low, medium, high, critical)");
  flags.String(o.mapping, "mapping", "With -rules, read the log source mapping from `file` instead of the built-in one");
}

std::string RuleCacheFolder() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
  };
  if (env("QUARRY_RULE_CACHE") == "off") return {};
  // Only an absolute XDG_CACHE_HOME counts; a relative one is to be ignored.
  std::string xdg = env("XDG_CACHE_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg + "/quarry";
  std::string home = env("HOME");
  if (home.empty()) {
    // Services and cron jobs often run without HOME: the account's own home
    // still holds its cache, or every run would parse every rule again.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (!home.empty()) return home + "/.cache/quarry";
  return {};
}

}  // namespace tools
