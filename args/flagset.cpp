/*
 * Registers named options and consumes a command line against them. Parse copies the arguments
 * into args_ and repeats ParseOne, which removes what it consumes from the front, so what remains
 * afterwards is the positional list. Each option points at a Value, either the caller's own or one
 * held in owned_. Its default text is taken at registration, so options must be registered before
 * parsing changes their variables. Complaints and usage text go to output_, and a parse complaint
 * is also kept in err_.
 */
#include "args/flagset.h"

#include <algorithm>
#include <cstdlib>

#include "args/builtin_values.h"
#include "encoding/quote.h"

namespace args {

namespace {

// The listing word and help text: a word written in back quotes in the help
// text is the word, shown there without its quotes.
void SplitUsage(const Flag& flag, std::string* word, std::string* usage) {
  *word = flag.kindWord;
  *usage = flag.usage;
  // Only the first pair of back quotes counts, and an unpaired one leaves the help text as it is.
  // "write to `file`" gives the word "file" and the text "write to file".
  const size_t open = flag.usage.find('`');
  if (open == std::string::npos) return;
  const size_t close = flag.usage.find('`', open + 1);
  if (close == std::string::npos) return;
  *word = flag.usage.substr(open + 1, close - open - 1);
  *usage = flag.usage.substr(0, open) + *word + flag.usage.substr(close + 1);
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from`, as
  // the newline indent in Defaults does, is not matched again.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

// Trailing slashes are dropped first, so "/usr/bin/" gives "bin". A path of slashes alone gives
// "/", and an empty one gives ".".
std::string ProgramName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

FlagSet::~FlagSet() = default;

void FlagSet::SetUsageHeader(std::string header) {
  // The stored function captures this object's address, which stays right because a FlagSet cannot
  // be copied.
  usage_ = [this, header = std::move(header)] {
    output_.Write(header);
    PrintDefaults();
  };
}

void FlagSet::SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  output_.Write(name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n");
  PrintDefaults();
}

void FlagSet::Bool(bool& target, std::string_view name, std::string_view usage) {
  auto value = std::make_unique<BoolValue>(target);
  // Taken before the pointer is moved away. The value stays at the same heap address, so the
  // reference remains good.
  Value& ref = *value;
  Register(std::move(value), ref, name, usage, "false", "", false);
}

void FlagSet::Int(int& target, std::string_view name, std::string_view usage) {
  auto value = std::make_unique<IntValue>(target);
  Value& ref = *value;
  Register(std::move(value), ref, name, usage, "0", "int", false);
}

void FlagSet::Int64(int64_t& target, std::string_view name, std::string_view usage) {
  auto value = std::make_unique<Int64Value>(target);
  Value& ref = *value;
  Register(std::move(value), ref, name, usage, "0", "int", false);
}

void FlagSet::String(std::string& target, std::string_view name, std::string_view usage) {
  auto value = std::make_unique<StringValue>(target);
  Value& ref = *value;
  Register(std::move(value), ref, name, usage, "", "string", true);
}

void FlagSet::VarWithZero(Value& value, std::string_view name, std::string_view usage, std::string zeroValue) {
  // No owner is passed, so the caller must keep the value alive for as long as this set uses it.
  Register(nullptr, value, name, usage, std::move(zeroValue), value.IsBool() ? "" : "value", false);
}

void FlagSet::Register(std::unique_ptr<Value> owned, Value& value, std::string_view name, std::string_view usage,
                       std::string zeroValue, std::string kindWord, bool quoteDefault) {
  // A bad or repeated name is a mistake in the program, not in its input.
  std::string problem;
  if (name.starts_with('-')) {
    problem = "flag " + encoding::QuoteText(name) + " begins with -";
  } else if (name.find('=') != std::string_view::npos) {
    problem = "flag " + encoding::QuoteText(name) + " contains =";
  } else if (flags_.contains(name)) {
    problem = (name_.empty() ? std::string() : name_ + " ") + "flag redefined: " + std::string(name);
  }
  // A bad name ends the process here, after the message is written, rather than returning an
  // error.
  if (!problem.empty()) {
    output_.Write(problem + "\n");
    std::abort();
  }
  // value.String() records the default now, while the variable still holds its starting value.
  Flag flag{std::string(name), std::string(usage), &value,       value.String(),
            std::move(zeroValue), std::move(kindWord), quoteDefault};
  flags_.emplace(flag.name, std::move(flag));
  if (owned) owned_.push_back(std::move(owned));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  const auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : &it->second;
}

bool FlagSet::IsSet(std::string_view name) const {
  // given_ holds the options set successfully since the latest Parse began.
  return std::find(given_.begin(), given_.end(), name) != given_.end();
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {
    std::string word, usage;
    SplitUsage(flag, &word, &usage);
    std::string entry = "  -" + name;
    if (!word.empty()) entry += " " + word;
    // A one-letter boolean keeps its help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    // Further lines of the help text get the same indent as the first.
    entry += ReplaceAll(usage, "\n", "\n    \t");
    // Compares texts: an int that starts at 8 is listed with "(default 8)", one that starts at 0
    // without a note.
    if (flag.defValue != flag.zeroValue) {
      entry += " (default " + (flag.quoteDefault ? encoding::QuoteText(flag.defValue) : flag.defValue) + ")";
    }
    out += entry;
    out += '\n';
  }
  return out;
}

ParseStatus FlagSet::ParseArgv(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return Parse(arguments);
}

ParseStatus FlagSet::Parse(const std::vector<std::string>& arguments) {
  // Positional arguments, given options and the error start afresh on each call, but bound
  // variables keep what an earlier parse stored in them.
  args_ = arguments;
  given_.clear();
  err_ = {};
  for (;;) {
    switch (ParseOne()) {
      // Such a step has removed at least one argument, so the loop comes to an end.
      case Step::kOption: continue;
      case Step::kDone: return ParseStatus::kOk;
      case Step::kHelp: return ParseStatus::kHelp;
      case Step::kError: return ParseStatus::kError;
    }
  }
}

FlagSet::Step FlagSet::Fail(std::string message) {
  output_.Write(message + "\n");
  Usage();
  // Set after the usage printer has run, so a custom printer does not yet see this complaint
  // through Err(). The message is moved only here because the line above needs it.
  err_ = errors::Error::New(std::move(message));
  return Step::kError;
}

FlagSet::Step FlagSet::ParseOne() {
  if (args_.empty()) return Step::kDone;
  // A copy, because the erase calls below would invalidate a reference to the first element.
  const std::string arg = args_.front();
  if (arg.size() < 2 || arg[0] != '-') return Step::kDone;
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the options and is dropped
      args_.erase(args_.begin());
      return Step::kDone;
    }
  }
  std::string name = arg.substr(dashes);
  // Rejects "---x" and "--=x". The argument is still in args_ at this point, whereas later
  // failures have already removed it.
  if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);

  args_.erase(args_.begin());
  bool hasValue = false;
  std::string value;
  // Splits at the first '=', so "-o=a=b" gives the value "a=b". "-o=" counts as having a value, an
  // empty one.
  if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }

  const auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Reached only when the lookup fails, so an option the program registers as "h" or "help"
    // takes precedence.
    if (name == "help" || name == "h") {
      Usage();
      return Step::kHelp;
    }
    return Fail("flag provided but not defined: -" + name);
  }
  Value& target = *it->second.value;

  // A boolean does not look at the next argument: "-v false" sets v to true and leaves "false" as
  // the first positional argument.
  if (target.IsBool()) {
    if (hasValue) {
      if (errors::Error err = target.Set(value)) {
        return Fail("invalid boolean value " + encoding::QuoteText(value) + " for -" + name + ": " + err.message());
      }
    } else if (errors::Error err = target.Set("true")) {
      return Fail("invalid boolean flag " + name + ": " + err.message());
    }
  } else {
    // The next argument is taken whatever it looks like, so "-n -5" passes "-5", and even "--"
    // would be used as the value.
    if (!hasValue && !args_.empty()) {
      hasValue = true;
      value = args_.front();
      args_.erase(args_.begin());
    }
    if (!hasValue) return Fail("flag needs an argument: -" + name);
    if (errors::Error err = target.Set(value)) {
      return Fail("invalid value " + encoding::QuoteText(value) + " for flag -" + name + ": " + err.message());
    }
  }
  // Recorded only after Set succeeded. A repeated option appears here more than once, which IsSet
  // does not mind.
  given_.push_back(name);
  return Step::kOption;
}

}  // namespace args
