// quarry on collections of logs, as an analyst runs it: folders as
// arguments, the source of each event, selection by event id and record id,
// the output file and the progress display, alone and together with -s, -c,
// -t, the time window and -H.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <tuple>

#include "tests/e2e/run.h"
#include "tests/support/evtx_writer.h"

extern char** environ;

namespace {

using namespace evtxwriter;

// 2017-01-01T00:00:00Z; record r of every file below is created r seconds later.
constexpr int64_t kT0 = 1483228800;

// A log whose events have the given ids and record ids from `firstRecord` on.
FileBuilder Log(const std::vector<uint16_t>& ids, uint64_t firstRecord) {
  std::vector<EventSpec> events;
  for (uint16_t id : ids) {
    EventSpec e;
    e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
    e.eventId = id;
    e.data = {{"TargetUserName", Value::string("alice")}, {"LogonType", Value::uint32(3)}};
    events.push_back(e);
  }
  EventStreamOptions opt;
  opt.firstRecordId = firstRecord;
  opt.firstTimestamp = fileTimeFromUnix(kT0 + static_cast<int64_t>(firstRecord));
  EventFile ef = writeEventFile(events, opt);
  EXPECT_EQ(ef.error, "");
  return ef.file;
}

void Write(const std::string& path, const FileBuilder& f) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto err = f.writeTo(path);
  ASSERT_FALSE(err) << *err;
}

// The folder tree of the tests, under root():
//   a.evtx                ids 4624 4625 4624 4688 4624, records 1-5
//   Logs/B.EVTX           4688 4720 4738, records 100-102
//   Logs/deeper/c.Evtx    1102 4624, records 7-8
//   Logs/copy.txt         a log under another extension: passed over
//   Logs/linked -> ../z.evtx  a link to a folder: not followed
//   broken/dangling.evtx  a link to nowhere: cannot be opened
//   broken/pipe.evtx      a named pipe: not a regular file
//   z.evtx/inner.evtx     in a folder named like a log: 4625, record 1
// In byte order of their paths the logs are B, c, a, then inner.
class Tree {
 public:
  Tree() {
    Write(root() + "/a.evtx", Log({4624, 4625, 4624, 4688, 4624}, 1));
    Write(root() + "/Logs/B.EVTX", Log({4688, 4720, 4738}, 100));
    Write(root() + "/Logs/deeper/c.Evtx", Log({1102, 4624}, 7));
    Write(root() + "/Logs/copy.txt", Log({4624}, 50));
    Write(root() + "/z.evtx/inner.evtx", Log({4625}, 1));
    std::filesystem::create_directory_symlink("../z.evtx", root() + "/Logs/linked");
    std::filesystem::create_directories(root() + "/broken");
    std::filesystem::create_symlink(root() + "/nowhere.evtx", root() + "/broken/dangling.evtx");
    EXPECT_EQ(mkfifo((root() + "/broken/pipe.evtx").c_str(), 0600), 0);
  }
  std::string root() const { return dir_.path() + "/logs"; }
  std::string B() const { return root() + "/Logs/B.EVTX"; }
  std::string c() const { return root() + "/Logs/deeper/c.Evtx"; }
  std::string a() const { return root() + "/a.evtx"; }
  std::string inner() const { return root() + "/z.evtx/inner.evtx"; }
  // Arguments that hold every log and no unreadable entry.
  std::vector<std::string> Clean() const { return {root() + "/Logs", a(), root() + "/z.evtx"}; }
  const e2e::TempDir& dir() const { return dir_; }

 private:
  e2e::TempDir dir_;
};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

e2e::RunResult Quarry(const std::vector<std::string>& args) { return e2e::Run(With({QUARRY_BIN}, args)); }

// An event line as (source, event id, record id); the source is empty
// without the @source key.
using Ev = std::tuple<std::string, int64_t, int64_t>;

std::vector<Ev> Events(const std::string& out) {
  static const std::regex source(R"re(^(?:-?\d+: )?\{"@source":"([^"]*)","Event":)re");
  static const std::regex id(R"re("EventID":"(\d+)")re");
  static const std::regex record(R"re("EventRecordID":"(\d+)")re");
  std::vector<Ev> events;
  for (const std::string& line : e2e::Lines(out)) {
    std::smatch s, i, r;
    const bool hasSource = std::regex_search(line, s, source);
    EXPECT_TRUE(std::regex_search(line, i, id)) << line;
    EXPECT_TRUE(std::regex_search(line, r, record)) << line;
    events.emplace_back(hasSource ? s[1].str() : "", std::stoll(i[1]), std::stoll(r[1]));
  }
  return events;
}

const std::string kLogHeader = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ERROR - )";

TEST(QuarryFolders, StandForTheirLogsInByteOrder) {
  Tree t;
  auto r = Quarry({"-source", t.root()});
  // The unreadable entries fail the run, in their place, and the rest goes on.
  EXPECT_EQ(r.status, 1);
  const std::vector<Ev> all = {{t.B(), 4688, 100}, {t.B(), 4720, 101}, {t.B(), 4738, 102},
                               {t.c(), 1102, 7},   {t.c(), 4624, 8},   {t.a(), 4624, 1},
                               {t.a(), 4625, 2},   {t.a(), 4624, 3},   {t.a(), 4688, 4},
                               {t.a(), 4624, 5},   {t.inner(), 4625, 1}};
  EXPECT_EQ(Events(r.out), all);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(kLogHeader + "open " + t.root() + "/broken/dangling.evtx: no such file or directory\n" +
                        kLogHeader + t.root() + "/broken/pipe.evtx: not a regular file\n")))
      << r.err;

  // Without -source the lines are those of the files given one by one.
  std::string oneByOne;
  for (const std::string& f : {t.B(), t.c(), t.a(), t.inner()}) oneByOne += Quarry({f}).out;
  EXPECT_EQ(Quarry({t.root()}).out, oneByOne);
  EXPECT_EQ(Quarry({t.root() + "/"}).out, oneByOne);
  EXPECT_EQ(Quarry(t.Clean()).out, oneByOne);
  EXPECT_EQ(Quarry(t.Clean()).status, 0);

  // Arguments keep their order; a folder without logs stands for nothing.
  std::filesystem::create_directories(t.dir().path() + "/empty/sub");
  r = Quarry({"-source", t.a(), t.dir().path() + "/empty", t.root() + "/Logs/deeper"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<Ev> expected(all.begin() + 5, all.begin() + 10);
  expected.insert(expected.end(), all.begin() + 3, all.begin() + 5);
  EXPECT_EQ(Events(r.out), expected);

  // The headers of the folder's logs, in the same order.
  r = Quarry({"-H", t.root()});
  std::vector<std::string> shown;
  for (const std::string& line : e2e::Lines(r.out)) {
    if (line.rfind("File Header: ", 0) == 0) shown.push_back(line.substr(13));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{t.B(), t.c(), t.a(), t.inner()}));
  EXPECT_EQ(e2e::Lines(r.err).size(), 2u) << r.err;
}

TEST(QuarryFolders, ManyEntriesCheckedAtOnceKeepTheirOrderAndProblems) {
  // Enough entries that they are checked on several threads: links to one
  // log, with a named pipe and a link to nowhere among them.
  Tree t;
  const std::string many = t.dir().path() + "/many";
  std::filesystem::create_directories(many);
  constexpr int kLinks = 600;
  std::vector<std::string> links;
  for (int i = 0; i < kLinks; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/log%03d.evtx", i);
    links.push_back(many + name);
    std::filesystem::create_hard_link(t.c(), links.back());
  }
  ASSERT_EQ(mkfifo((many + "/log300p.evtx").c_str(), 0600), 0);
  std::filesystem::create_symlink(many + "/nowhere.evtx", many + "/log450d.evtx");
  const auto r = Quarry({"-source", many});
  EXPECT_EQ(r.status, 1);
  std::vector<Ev> expected;
  for (const std::string& link : links) {
    expected.emplace_back(link, 1102, 7);
    expected.emplace_back(link, 4624, 8);
  }
  EXPECT_EQ(Events(r.out), expected);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(kLogHeader + many + "/log300p.evtx: not a regular file\n" + kLogHeader +
                                                 "open " + many + "/log450d.evtx: no such file or directory\n")))
      << r.err;
}

TEST(QuarryFolders, AFolderThatCannotBeListedIsOneErrorLine) {
  // Permissions do not hold back the superuser.
  if (geteuid() == 0) GTEST_SKIP() << "running as root: every folder can be listed";
  Tree t;
  const std::string locked = t.root() + "/Logs/deeper";
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  auto r = Quarry({"-source", t.root() + "/Logs", t.a()});
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(kLogHeader + "open " + locked + ": permission denied\n"))) << r.err;
  EXPECT_EQ(Events(r.out).size(), 8u);
}

TEST(QuarrySelection, ByEventIdAndRecordIdWithTheTimeWindow) {
  Tree t;
  const std::string start = "2017-01-01T00:00:03Z";  // record 3 of each file
  struct Case {
    std::vector<std::string> args;
    std::vector<Ev> events;
  } cases[] = {
      {{"-id", "4624"}, {{t.c(), 4624, 8}, {t.a(), 4624, 1}, {t.a(), 4624, 3}, {t.a(), 4624, 5}}},
      {{"-id", "4720-4738,1102"}, {{t.B(), 4720, 101}, {t.B(), 4738, 102}, {t.c(), 1102, 7}}},
      {{"-xid", "4624,4688-4720"},
       {{t.B(), 4738, 102}, {t.c(), 1102, 7}, {t.a(), 4625, 2}, {t.inner(), 4625, 1}}},
      {{"-id", "4624,4625", "-xid", "4625"},
       {{t.c(), 4624, 8}, {t.a(), 4624, 1}, {t.a(), 4624, 3}, {t.a(), 4624, 5}}},
      {{"-rid", "1-2,8"}, {{t.c(), 4624, 8}, {t.a(), 4624, 1}, {t.a(), 4625, 2}, {t.inner(), 4625, 1}}},
      {{"-rid", "100-"}, {{t.B(), 4688, 100}, {t.B(), 4720, 101}, {t.B(), 4738, 102}}},
      {{"-rid", "4-", "-id", "4624"}, {{t.c(), 4624, 8}, {t.a(), 4624, 5}}},
      {{"-id", "4624", "-start", start}, {{t.c(), 4624, 8}, {t.a(), 4624, 3}, {t.a(), 4624, 5}}},
      {{"-id", "4624", "-stop", start}, {{t.a(), 4624, 1}, {t.a(), 4624, 3}}},
      {{"-id", "9999"}, {}},
      // The last list given wins.
      {{"-id", "4688", "-id", "1102"}, {{t.c(), 1102, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = Quarry(With(With({"-source"}, c.args), t.Clean()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Events(r.out), c.events);
    // The lines are those of the full run.
    std::set<std::string> full;
    for (const auto& line : e2e::Lines(Quarry(With({"-source"}, t.Clean())).out)) full.insert(line);
    for (const auto& line : e2e::Lines(r.out)) EXPECT_EQ(full.count(line), 1u) << line;
  }

  // -t prefixes the kept lines only.
  auto r = Quarry(With({"-t", "-rid", "3-4"}, {t.a()}));
  auto lines = e2e::Lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("1483228803000000000: {\"Event\":", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("1483228804000000000: {\"Event\":", 0), 0u) << lines[1];
}

TEST(QuarrySelection, AppliesToStatisticsAndCarving) {
  Tree t;
  auto rows = [](const std::string& out) {
    auto lines = e2e::Lines(out);
    EXPECT_FALSE(lines.empty());
    return std::multiset<std::string>(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
  };
  auto r = Quarry(With({"-s", "-id", "4624,4625"}, t.Clean()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rows(r.out), (std::multiset<std::string>{"Security,4624,4", "Security,4625,2"}));
  r = Quarry(With({"-s", "-xid", "4624,4625", "-rid", "-1"}, t.Clean()));
  EXPECT_EQ(r.status, 2);  // no such range
  r = Quarry(With({"-s", "-xid", "4624,4625", "-rid", "0-100"}, t.Clean()));
  EXPECT_EQ(rows(r.out), (std::multiset<std::string>{"Security,4688,2", "Security,1102,1"}));

  // Carving goes through folders too, and the selection and source apply.
  r = Quarry({"-c", "-source", "-id", "4624", t.root()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Events(r.out),
            (std::vector<Ev>{{t.c(), 4624, 8}, {t.a(), 4624, 1}, {t.a(), 4624, 3}, {t.a(), 4624, 5}}));
  // One error line for each unreadable entry besides the chunk announcements.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') - 4, 2) << r.err;
  EXPECT_NE(r.err.find("ERROR - " + t.root() + "/broken/pipe.evtx: not a regular file\n"), std::string::npos);
  r = Quarry({"-c", "-rid", "2-100", "-xid", "4624", t.a(), t.inner(), t.B()});
  EXPECT_EQ(Events(r.out), (std::vector<Ev>{{"", 4625, 2}, {"", 4688, 4}, {"", 4688, 100}}));
}

TEST(QuarrySource, IsTheFirstKeyOfEachLine) {
  e2e::TempDir dir;
  // A name that JSON must escape.
  const std::string weird = dir.File("we\"ird <\xC3\xA9>.evtx");
  Write(weird, Log({4624, 4625}, 1));
  const std::string escaped = dir.path() + "/we\\\"ird \\u003c\xC3\xA9\\u003e.evtx";
  const std::string plain = Quarry({weird}).out;
  auto r = Quarry({"-source", weird});
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (const std::string& line : e2e::Lines(plain)) expected += "{\"@source\":\"" + escaped + "\"," + line.substr(1) + "\n";
  EXPECT_EQ(r.out, expected);
  // After the time prefix of -t.
  auto prefixed = e2e::Lines(Quarry({"-t", "-source", weird}).out);
  ASSERT_EQ(prefixed.size(), 2u);
  EXPECT_EQ(prefixed[1], "1483228802000000000: " + e2e::Lines(expected)[1]);
  // -s counts as before.
  EXPECT_EQ(Quarry({"-s", "-source", weird}).out, Quarry({"-s", weird}).out);
}

// Runs a shell command line, for redirections the tests cannot make through pipes.
e2e::RunResult Shell(const std::string& command) { return e2e::Run({"/bin/sh", "-c", command}); }

TEST(QuarryOutputFile, IsCreatedNewOrReplacedOnlyWhenAsked) {
  Tree t;
  const std::string out = t.dir().File("events.json");
  const std::string printed = Quarry(t.Clean()).out;
  const mode_t mask = umask(0);
  umask(mask);

  auto r = Quarry(With({"-out", out}, t.Clean()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(e2e::ReadFile(out), printed);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // An existing file is kept, and nothing is read.
  r = Quarry(With({"-out", out, "-id", "4624"}, t.Clean()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, std::regex(kLogHeader + "open " + out + ": file exists \\(-overwrite replaces it\\)\n")))
      << r.err;
  EXPECT_EQ(e2e::ReadFile(out), printed);

  // Replaced when asked; everything that would go to standard output goes there.
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"-id", "4624"}}, {{"-s"}}, {{"-t", "-source"}}, {{"-H"}}, {{"-c"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto direct = Quarry(With(c.args, t.Clean()));
    r = Quarry(With(With({"-overwrite", "-out", out}, c.args), t.Clean()));
    EXPECT_EQ(r.status, direct.status);
    EXPECT_EQ(r.out, "");
    // Statistics rows come in no fixed order.
    if (c.args[0] == "-s") {
      EXPECT_EQ(e2e::Lines(e2e::ReadFile(out)).size(), e2e::Lines(direct.out).size());
    } else {
      EXPECT_EQ(e2e::ReadFile(out), direct.out);
    }
  }

  r = Quarry(With({"-out", t.dir().File("missing/events.json")}, t.Clean()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR - open " + t.dir().File("missing/events.json") + ": no such file or directory"),
            std::string::npos)
      << r.err;

  // A file that takes no writes fails the run as standard output does, the
  // error line naming it.
  const std::string run = std::string(QUARRY_BIN) + " " + t.a();
  auto toFile = Shell(std::string(QUARRY_BIN) + " -overwrite -out /dev/full " + t.a());
  auto toStdout = Shell(run + " > /dev/full");
  EXPECT_EQ(toFile.status, 1);
  EXPECT_EQ(toStdout.status, 1);
  const std::regex date(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_EQ(std::regex_replace(toFile.err, date, ""), "ERROR - write /dev/full: no space left on device\n");
  EXPECT_EQ(std::regex_replace(toStdout.err, date, ""), "ERROR - write /dev/stdout: no space left on device\n");
}

// A run whose standard error is a terminal and whose standard output a
// pipe that the test reads only when told to.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& args) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, slave_, 2);
    std::vector<std::string> argv = With({QUARRY_BIN}, args);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (posix_spawn(&pid_, raw[0], &fa, nullptr, raw.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(slave_);
    out_ = out[0];
  }
  ~TerminalRun() {
    if (out_ >= 0) close(out_);
    close(master_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // Reads the terminal until `text` shows or `limit` passes.
  bool WaitForTerminal(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (terminal_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(master_, terminal_, static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Reads standard output to its end, then the terminal, and waits for the exit.
  int Finish() {
    while (ReadSome(out_, out, -1)) {
    }
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    // A terminal whose writer is gone reads as an error once it is empty.
    while (ReadSome(master_, terminal_, 200)) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  const std::string& terminal() const { return terminal_; }
  std::string out;

 private:
  static bool ReadSome(int fd, std::string& into, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1, slave_ = -1, out_ = -1;
  pid_t pid_ = -1;
  std::string terminal_;
};

TEST(QuarryProgress, ShowsOnATerminalOnlyWhenTheRunTakesAWhile) {
  e2e::TempDir dir;
  const std::string big = dir.File("big.evtx");
  Write(big, Log(std::vector<uint16_t>(600, 4624), 1));
  const std::string printed = Quarry({big}).out;
  ASSERT_GT(printed.size(), size_t{1} << 18);  // more than a pipe holds

  // A quick run draws nothing.
  {
    const std::string small = dir.File("small.evtx");
    Write(small, Log({4624, 4625}, 1));
    TerminalRun run({small});
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(run.terminal(), "");
  }
  // Held up by its output, the run shows where it stands, then clears the
  // line before it ends.
  TerminalRun run({big});
  ASSERT_TRUE(run.WaitForTerminal(" MB", std::chrono::seconds(5))) << run.terminal();
  EXPECT_EQ(run.Finish(), 0);
  EXPECT_EQ(run.out, printed);
  EXPECT_TRUE(std::regex_match(run.terminal(), std::regex("(\r0/1 files, 0/0 MB, \\d+ events/s(, [0-9:]+ left)?\x1b\\[K)+\r\x1b\\[K")))
      << run.terminal();
}

TEST(QuarryCliTriage, ListOptionsComplainAboutBadLists) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"-id", "4624,,4625", "f"}, "invalid value \"4624,,4625\" for flag -id: invalid id or range \"\": expected N, FIRST-LAST or FIRST-\n"},
      {{"-xid=9-3", "f"}, "invalid value \"9-3\" for flag -xid: invalid id or range \"9-3\": expected N, FIRST-LAST or FIRST-\n"},
      {{"-rid", "x", "f"}, "invalid value \"x\" for flag -rid: invalid id or range \"x\": expected N, FIRST-LAST or FIRST-\n"},
      {{"-out"}, "flag needs an argument: -out\n"},
  };
  for (const auto& c : cases) {
    auto r = Quarry(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.complaint, 0), 0u) << r.err;
  }
}

}  // namespace
