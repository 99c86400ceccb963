// A command-line option parser with the conventional rules and messages.
//
// An option is its name after one or two dashes. A non-boolean option takes
// its value from "-name=value" or from the next argument; a boolean one is
// set by "-name" and takes a value only as "-name=value". Parsing stops at
// the first argument that is not an option (a lone "-" is not one) or after
// a lone "--", which is consumed; the arguments from there on are the
// positional ones. -h and -help, unless the program defines them, print the
// usage text and end parsing with the help outcome. On a mistake the parser
// writes one complaint line and the usage text to its output and ends with
// the error outcome; what either outcome means for the process is the
// caller's choice.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "args/output.h"
#include "args/value.h"
#include "errors/error.h"

namespace args {

enum class ParseStatus { kOk, kHelp, kError };

// One registered option.
struct Flag {
  std::string name;
  std::string usage;      // help text
  Value* value = nullptr;
  std::string defValue;   // the value's text when it was registered
  std::string zeroValue;  // the text of a fresh value of the same kind
  std::string kindWord;   // value word of the listing: "int", "string", "value"; empty for booleans
  bool quoteDefault = false;
};

// The last element of a program path ("/usr/bin/quarry" -> "quarry").
std::string ProgramName(std::string_view path);

class FlagSet {
 public:
  // `name` appears in the default usage header "Usage of NAME:".
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  const std::string& Name() const { return name_; }

  // Where the usage text and complaints go (standard error by default).
  void SetOutput(Output output) { output_ = output; }
  const Output& output() const { return output_; }

  // The usage printer, called for -h/-help and after every complaint.
  // Either a header line followed by the option listing...
  void SetUsageHeader(std::string header);
  // ...or a printer of the caller's own (which may call PrintDefaults).
  void SetUsage(std::function<void()> usage);

  // Options bound to variables; the variable's current value is the default.
  void Bool(bool& target, std::string_view name, std::string_view usage);
  void Int(int& target, std::string_view name, std::string_view usage);
  void Int64(int64_t& target, std::string_view name, std::string_view usage);
  void String(std::string& target, std::string_view name, std::string_view usage);

  // An option with a value of the caller's type, kept by reference. Its
  // listing word is "value" (none for boolean values) unless the help text
  // names one in back quotes ("write to `file`"). A default differing from a
  // fresh value of the same type is shown in the listing.
  template <std::derived_from<Value> V>
  void Var(V& value, std::string_view name, std::string_view usage) {
    if constexpr (std::is_default_constructible_v<V>) {
      VarWithZero(value, name, usage, V{}.String());
    } else {
      VarWithZero(value, name, usage, value.String());
    }
  }
  void VarWithZero(Value& value, std::string_view name, std::string_view usage, std::string zeroValue);

  // Parses the arguments that follow the program name.
  ParseStatus Parse(const std::vector<std::string>& arguments);
  // The same for main's arguments (argv[0] is skipped).
  ParseStatus ParseArgv(int argc, const char* const* argv);

  // After parsing: the positional arguments, and the complaint of a failed parse.
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  const errors::Error& Err() const { return err_; }

  const Flag* Lookup(std::string_view name) const;
  // Whether the option was given on the command line.
  bool IsSet(std::string_view name) const;

  // The option listing, sorted by name; PrintDefaults writes it to the output.
  std::string Defaults() const;
  void PrintDefaults() const { output_.Write(Defaults()); }
  // Runs the usage printer.
  void Usage() const;

 private:
  void Register(std::unique_ptr<Value> owned, Value& value, std::string_view name, std::string_view usage,
                std::string zeroValue, std::string kindWord, bool quoteDefault);
  // Outcome of one argument: consumed an option, reached the end, or failed.
  enum class Step { kOption, kDone, kHelp, kError };
  Step ParseOne();
  Step Fail(std::string message);

  std::string name_;
  Output output_;
  std::function<void()> usage_;
  std::map<std::string, Flag, std::less<>> flags_;  // byte order of names
  std::vector<std::unique_ptr<Value>> owned_;
  std::vector<std::string> args_;
  std::vector<std::string> given_;
  errors::Error err_;
};

}  // namespace args
