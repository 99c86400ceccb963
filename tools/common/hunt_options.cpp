#include "tools/common/hunt_options.h"

#include <fmt/format.h>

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

}  // namespace tools
