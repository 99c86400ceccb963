/*
 * Checks the command-line parser by running argument lists through it and comparing the bound
 * variables, the positional arguments and the captured output. Program registers a common set of
 * options and spells out the usage text expected for them; the table tests build a new one per
 * row, so that no value carries over. The last tests set up their own FlagSet for other options, a
 * custom usage printer or a caller's own value type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args/datevar.h"
#include "args/duration.h"
#include "args/flagset.h"
#include "args/listargs.h"

namespace {

using args::ParseStatus;
using Strings = std::vector<std::string>;

// A small program's options, their variables and the captured output.
struct Program {
  bool b = false;
  // Starts true, so that "-v=false" has something to change and the usage shows a default.
  bool v = true;
  int n = 0;
  int64_t big = 0;
  std::string s;
  args::ListIntVar f;
  args::DateVar start;
  std::string out;
  args::FlagSet flags{"prog"};

  // The options write straight into the members, so a Program must stay where it is: a copied
  // FlagSet would still set the first one's variables.
  Program() {
    flags.SetOutput(&out);
    flags.SetUsageHeader("USAGE\n");
    flags.Bool(b, "b", "b help");
    flags.Bool(v, "v", "v help");
    flags.Int(n, "n", "n help");
    flags.Int64(big, "big", "big help");
    flags.String(s, "s", "s help");
    flags.Var(f, "f", "f help");
    flags.Var(start, "start", "start help");
  }
  // Options come sorted by name, not in the order registered above. The one-letter booleans keep
  // their help on the same line, and -v alone shows a default because the others start at zero,
  // false, empty or unset.
  std::string Usage() const {
    return "USAGE\n"
           "  -b\tb help\n"
           "  -big int\n    \tbig help\n"
           "  -f value\n    \tf help\n"
           "  -n int\n    \tn help\n"
           "  -s string\n    \ts help\n"
           "  -start value\n    \tstart help\n"
           "  -v\tv help (default true)\n";
  }
};

struct RuleCase {
  Strings argv;
  bool b;
  bool v;
  int n;
  std::string s;
  Strings rest;
};

// A boolean takes a value only after "=", so in "-b file" the file is positional, while -n and -s
// take the next argument whatever it looks like. "0x1F" is read as hexadecimal, 31.
TEST(FlagSetParse, Rules) {
  const RuleCase cases[] = {
      {{}, false, true, 0, "", {}},
      {{"-b", "--s", "x", "file"}, true, true, 0, "x", {"file"}},
      {{"--b", "-s=a=b", "-n=0x1F"}, true, true, 31, "a=b", {}},
      {{"-v=false", "-b=T", "-b=0"}, false, false, 0, "", {}},
      {{"-v=f", "-v"}, false, true, 0, "", {}},
      // A value that begins with a dash is still the next argument.
      {{"-n", "-5", "-s", "-b"}, false, true, -5, "-b", {}},
      {{"-s="}, false, true, 0, "", {}},
      // The first argument that is not an option ends the options.
      {{"file", "-b"}, false, true, 0, "", {"file", "-b"}},
      {{"-b", "file", "-n", "3"}, true, true, 0, "", {"file", "-n", "3"}},
      {{"-", "-b"}, false, true, 0, "", {"-", "-b"}},
      // A lone "--" ends the options and is dropped; a second one is positional.
      {{"--", "-b"}, false, true, 0, "", {"-b"}},
      {{"-b", "--", "--", "x"}, true, true, 0, "", {"--", "x"}},
      // A later occurrence replaces an earlier one.
      {{"-n", "1", "-n", "2"}, false, true, 2, "", {}},
  };
  for (const RuleCase& c : cases) {
    Program p;
    SCOPED_TRACE(testing::PrintToString(c.argv));
    // A failed ASSERT leaves the whole test, so the rows after it do not run; the EXPECTs below
    // let the loop go on.
    ASSERT_EQ(p.flags.Parse(c.argv), ParseStatus::kOk) << p.out;
    EXPECT_EQ(p.b, c.b);
    EXPECT_EQ(p.v, c.v);
    EXPECT_EQ(p.n, c.n);
    EXPECT_EQ(p.s, c.s);
    EXPECT_EQ(p.flags.Args(), c.rest);
    EXPECT_EQ(p.out, "");
  }
}

TEST(FlagSetParse, RemembersWhichOptionsWereGiven) {
  Program p;
  // -n gets the value it already had: IsSet tells that an option occurred, not that its value
  // changed.
  ASSERT_EQ(p.flags.Parse({"-n", "0", "-f", "1,2", "x"}), ParseStatus::kOk);
  EXPECT_TRUE(p.flags.IsSet("n"));
  EXPECT_TRUE(p.flags.IsSet("f"));
  EXPECT_FALSE(p.flags.IsSet("b"));
  EXPECT_EQ(p.f.String(), "[1 2]");
  EXPECT_EQ(p.flags.NArg(), 1u);
  EXPECT_EQ(p.flags.Arg(0), "x");
  EXPECT_EQ(p.flags.Arg(1), "");
  ASSERT_NE(p.flags.Lookup("start"), nullptr);
  EXPECT_EQ(p.flags.Lookup("start")->defValue, "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(p.flags.Lookup("nope"), nullptr);
}

TEST(FlagSetParse, ArgvSkipsTheProgramName) {
  Program p;
  const char* argv[] = {"/bin/prog", "-b", "file"};
  ASSERT_EQ(p.flags.ParseArgv(3, argv), ParseStatus::kOk);
  EXPECT_TRUE(p.b);
  EXPECT_EQ(p.flags.Args(), Strings{"file"});
}

struct ComplaintCase {
  Strings argv;
  std::string complaint;
};

// An undefined option is named with a single dash however it was typed, and without its value, as
// "--nope=1" shows; syntax complaints quote the argument whole.
TEST(FlagSetParse, ComplaintsAreFollowedByTheUsage) {
  // The two range rows are one past the largest int and int64, 2^31 and 2^63. A tab or quote in a
  // bad value is shown escaped. An empty value is an error for a boolean, though "-s=" is accepted
  // above.
  const ComplaintCase cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-b", "--nope=1"}, "flag provided but not defined: -nope"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n=2147483648"}, "invalid value \"2147483648\" for flag -n: value out of range"},
      {{"-big", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -big: value out of range"},
      {{"-n", "a\tb\"c"}, "invalid value \"a\\tb\\\"c\" for flag -n: parse error"},
      {{"-b=maybe"}, "invalid boolean value \"maybe\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
      {{"---b"}, "bad flag syntax: ---b"},
      {{"-=b"}, "bad flag syntax: -=b"},
      {{"--=b"}, "bad flag syntax: --=b"},
      {{"-f", "12,x"}, "invalid value \"12,x\" for flag -f: invalid integer \"x\": invalid syntax"},
      {{"-start", "soon"}, "invalid value \"soon\" for flag -start: Unknown date format: soon"},
      {{"-start", "2019-13-01T00:00:00Z"},
       "invalid value \"2019-13-01T00:00:00Z\" for flag -start: parsing time \"2019-13-01T00:00:00Z\": month out "
       "of range"},
  };
  for (const ComplaintCase& c : cases) {
    Program p;
    SCOPED_TRACE(testing::PrintToString(c.argv));
    EXPECT_EQ(p.flags.Parse(c.argv), ParseStatus::kError);
    EXPECT_EQ(p.out, c.complaint + "\n" + p.Usage());
    EXPECT_EQ(p.flags.Err().message(), c.complaint);
  }
}

TEST(FlagSetParse, HelpPrintsTheUsageOnly) {
  // In the last list parsing stops at -h, so the undefined -x draws no complaint.
  for (const Strings& argv : {Strings{"-h"}, Strings{"-help"}, Strings{"--help"}, Strings{"-b", "-h", "-x"}}) {
    Program p;
    SCOPED_TRACE(testing::PrintToString(argv));
    EXPECT_EQ(p.flags.Parse(argv), ParseStatus::kHelp);
    EXPECT_EQ(p.out, p.Usage());
    EXPECT_FALSE(p.flags.Err());
  }
}

TEST(FlagSetParse, ProgramsMayDefineH) {
  bool h = false;
  std::string out;
  args::FlagSet flags("prog");
  flags.SetOutput(&out);
  flags.Bool(h, "h", "human sizes");
  // Once defined, h is an ordinary option; -help still asks for the usage.
  EXPECT_EQ(flags.Parse({"-h"}), ParseStatus::kOk);
  EXPECT_TRUE(h);
  EXPECT_EQ(flags.Parse({"-help"}), ParseStatus::kHelp);
  EXPECT_EQ(out, "Usage of prog:\n  -h\thuman sizes\n");
}

TEST(FlagSetParse, CustomUsagePrinter) {
  int calls = 0;
  std::string out;
  args::FlagSet flags("prog");
  flags.SetOutput(&out);
  flags.SetUsage([&] {
    ++calls;
    flags.output().Write("custom\n");
  });
  // The printer replaces the built-in usage, heading included, while the complaint still comes
  // first.
  EXPECT_EQ(flags.Parse({"-zzz"}), ParseStatus::kError);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out, "flag provided but not defined: -zzz\ncustom\n");
}

// A boolean value of the caller's own type.
class Toggle final : public args::Value {
 public:
  // Takes exactly two words, so "1" fails and leaves the state as it was.
  errors::Error Set(std::string_view text) override {
    if (text != "true" && text != "false") return errors::Error::New("not a toggle");
    on = text == "true";
    return {};
  }
  std::string String() const override { return on ? "true" : "false"; }
  // Makes a bare "-x" mean "true" and leaves the next argument positional.
  bool IsBool() const override { return true; }
  bool on = false;
};

TEST(FlagSetParse, CustomBooleanValues) {
  Toggle toggle;
  std::string out;
  args::FlagSet flags("prog");
  flags.SetOutput(&out);
  flags.Var(toggle, "x", "toggle it");
  EXPECT_EQ(flags.Parse({"-x", "file"}), ParseStatus::kOk);
  EXPECT_TRUE(toggle.on);
  EXPECT_EQ(flags.Args(), Strings{"file"});
  EXPECT_EQ(flags.Parse({"-x=1"}), ParseStatus::kError);
  EXPECT_EQ(out, "invalid boolean value \"1\" for -x: not a toggle\nUsage of prog:\n  -x\ttoggle it\n");
}

}  // namespace
