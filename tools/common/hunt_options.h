// The options both programs take for hunting with rules: -rules, -level and
// -mapping.
#pragma once

#include <string>
#include <string_view>

#include "args/flagset.h"
#include "args/repeated_strings.h"

namespace tools {

struct HuntOptions {
  args::RepeatedStrings rules;  // rule files and folders
  std::string level;            // the least level of the rules kept; empty: all
  std::string mapping;          // the log source mapping that replaces the built-in one
};

// `what` says what the program does with the events that match ("Print",
// "Report"); `more`, when not empty, ends the text of -rules.
void DeclareHuntOptions(args::FlagSet& flags, HuntOptions& o, std::string_view what, std::string_view more = {});

// The folder of the rule cache, which spares a run whose rule files did not
// change from parsing them again: $XDG_CACHE_HOME/quarry, else
// $HOME/.cache/quarry (without HOME, the account's home from the user
// database); empty (no cache) when QUARRY_RULE_CACHE is "off" or no place is
// known.
std::string RuleCacheFolder();

}  // namespace tools
