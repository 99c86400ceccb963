#include "tools/vigil/driver.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "args/duration.h"
#include "args/flagset.h"
#include "args/listargs.h"
#include "evtx/core/settings.h"
#include "evtx/format/file.h"
#include "evtx/pipeline/records.h"
#include "log/log.h"
#include "tools/common/line_writer.h"
#include "tools/vigil/bookmark.h"
#include "tools/vigil/delivery_ledger.h"
#include "tools/vigil/event_loop.h"
#include "tools/vigil/forwarding.h"
#include "tools/vigil/gzip_writer.h"
#include "tools/vigil/options.h"
#include "tools/vigil/settings.h"
#include "tools/vigil/shutdown.h"
#include "tools/common/hunt.h"
#include "tools/vigil/stats.h"
#include "tools/vigil/tasks.h"
#include "tools/vigil/version.h"

namespace vigil {

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// The options, bound to `settings`; the parser keeps references to the
// option values, so they live as long as it.
struct CommandLine {
  explicit CommandLine(std::string program) : flags(std::move(program)) {}
  args::FlagSet flags;
  args::ListIntVar filters;
  args::DurationArg duration;
  args::DurationArg pause;
};

// Declares the options in their listing's declaration order, parses the
// command line and fills `settings`. Returns the status to end with at once.
std::optional<int> ParseCommandLine(int argc, char** argv, Settings& settings, CommandLine& cl) {
  args::FlagSet& flags = cl.flags;
  DeclareOptions(flags, settings, cl.filters, cl.duration, cl.pause);
  switch (flags.ParseArgv(argc, argv)) {
    case args::ParseStatus::kOk: break;
    case args::ParseStatus::kHelp:
    case args::ParseStatus::kError: return kUsageError;
  }
  settings.filters = cl.filters.Get();
  settings.duration = cl.duration.Get();
  settings.pause = cl.pause.Get();
  settings.pauseSet = flags.IsSet("p");
  settings.evtxfile = flags.Arg(0);
  evtx::CapJobs(settings.jobs.Get());
  // An unknown collector type would leave events with nowhere to go.
  if (!Forwarding::KnownType(settings.forward.type)) {
    flags.output().Write(fmt::format("invalid value \"{}\" for flag -type: must be tcp, http or kafka\n",
                                     settings.forward.type));
    flags.Usage();
    return kUsageError;
  }
  return std::nullopt;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.lexically_normal().string();
}

// The output file: plain lines on standard output for "-"; with a bookmark
// that recorded this very file, the file as far as the bookmark counted it,
// to go on after; otherwise a new file.
std::pair<std::unique_ptr<GzipWriter>, errors::Error> OpenOutput(const std::string& output,
                                                                 const std::optional<BookmarkRecord>& resumed) {
  if (output == kStandardOutput) return {GzipWriter::Plain(STDOUT_FILENO, "standard output"), errors::Error()};
  if (resumed && resumed->output == AbsolutePath(output)) return GzipWriter::Resume(output, resumed->outputLength);
  return GzipWriter::Create(output);
}

// Where delivery starts, set on `file`: after the bookmark's record when it
// matches the file; else with the oldest record (-e) or after the newest.
Position StartPosition(evtx::File& file, const Settings& settings, const std::optional<BookmarkRecord>& bookmark) {
  if (bookmark) {
    const Position& p = bookmark->position;
    switch (MatchBookmark(p, file)) {
      case BookmarkMatch::kSame:
        Infof("Bookmark {}: resuming {} after record {}", settings.bookmark, settings.evtxfile, p.recordId);
        file.SetMonitorAfter(p.recordId);
        return p;
      case BookmarkMatch::kOtherFile:
        Warnf("Bookmark {} is for another file than {} now; ignored", settings.bookmark, settings.evtxfile);
        break;
      case BookmarkMatch::kCleared:
        Warnf("Bookmark {}: {} has been cleared since; ignored", settings.bookmark, settings.evtxfile);
        break;
    }
  }
  Position start{file.Identity(), 0, {}};
  if (settings.monitorExisting) {
    file.SetMonitorExisting(true);
    return start;
  }
  start.recordId = evtx::NewestRecordId(file);
  if (start.recordId > 0) {
    if (evtx::SableMapPtr newest = evtx::FindRecord(file, start.recordId)) start.time = newest->TimeCreated();
  }
  file.SetMonitorAfter(start.recordId);
  return start;
}

}  // namespace

int Run(int argc, char** argv) {
  // Before any thread exists, so only the signal task receives them.
  BlockShutdownSignals();
  evtx::SetProfile(evtx::Profile::Monitor);
  evtx::RenderInWorkers = true;

  Settings settings;
  CommandLine commandLine(args::ProgramName(argc > 0 ? argv[0] : "vigil"));
  if (std::optional<int> status = ParseCommandLine(argc, argv, settings, commandLine)) return *status;
  if (settings.debug) logging::InitLogger(logging::LDebug);
  // Every rule is loaded before the file is looked at; rules are matched on
  // the events' maps, which the workers then keep whole.
  if (errors::Error err = tools::hunt.Load(settings.hunt.rules.Get(), settings.hunt.level, settings.hunt.mapping)) {
    LogError(err);
    return 2;
  }
  if (tools::hunt.Active()) evtx::RenderInWorkers = false;

  // Both live until the process ends: tasks still running refer to them.
  auto& stats = *new Stats(settings.filters);
  auto& shutdown = *new Shutdown(stats);
  const bool summary = settings.statsFlag;
  StartSignalTask([&shutdown, summary] { shutdown.Exit(kFailure, summary); });

  if (settings.version) {
    tools::WriteAll(STDERR_FILENO, fmt::format("{}\n{}\n{}\n", kVersion, kCopyright, kLicence));
    Terminate(kOk);
  }

  // A failure to write the output or the bookmark is reported once, and
  // ends the run (not from the writer's own thread, which Exit waits for).
  auto fail = [&shutdown, summary](const errors::Error& err) {
    LogError(err);
    std::thread([&shutdown, summary] { shutdown.Exit(kFailure, summary); }).detach();
  };

  std::optional<BookmarkRecord> resumed;
  if (!settings.bookmark.empty()) {
    auto [record, err] = LoadBookmark(settings.bookmark);
    if (err) LogErrorAndExit(err, kFailure);
    resumed = std::move(record);
  }

  std::unique_ptr<GzipWriter> output;
  if (!settings.output.empty()) {
    auto [writer, err] = OpenOutput(settings.output, resumed);
    if (err) LogErrorAndExit(err, kFailure);
    output = std::move(writer);
    output->OnFailure(fail);
    shutdown.SetOutput(output.get());
    if (settings.output == kStandardOutput) {
      shutdown.SetSummaryFd(STDERR_FILENO);
      // A reader gone from the pipe is a write error to report, not a
      // signal that ends the process without a word.
      signal(SIGPIPE, SIG_IGN);
    }
  }
  if (settings.evtxfile.empty()) {
    commandLine.flags.Usage();
    Terminate(kFailure);
  }

  auto [file, err] = evtx::New(settings.evtxfile);
  // A file that cannot be followed is a failure, never a success.
  if (err) LogErrorAndExit(err, kFailure);
  if (std::memcmp(file->Header.Magic, "ElfFile\0", 8) != 0) {
    LogErrorAndExit(errors::Error::New(settings.evtxfile + ": not an event log file (no ElfFile signature in its header)"),
                    kFailure);
  }

  std::unique_ptr<Bookmark> bookmark;
  if (!settings.bookmark.empty()) {
    BookmarkRecord start{settings.evtxfile, StartPosition(*file, settings, resumed), {}, 0};
    if (output != nullptr && settings.output != kStandardOutput) {
      start.output = AbsolutePath(settings.output);
      start.outputLength = output->FinishedLength();
    }
    bookmark = std::make_unique<Bookmark>(settings.bookmark, std::move(start));
    if (errors::Error saveErr = bookmark->Save()) LogErrorAndExit(saveErr, kFailure);
    bookmark->OnFailure(fail);
  } else if (settings.monitorExisting) {
    file->SetMonitorExisting(true);
  }

  // A collector given up on ends the run as a failure; what it did not take
  // is sent again by the next run.
  std::unique_ptr<Forwarding> forwarding = Forwarding::Build(settings.forward, [&shutdown, summary] {
    std::thread([&shutdown, summary] { shutdown.Exit(kFailure, summary); }).detach();
  });
  shutdown.SetForwarding(forwarding.get());
  // The bookmark moves on only past what every output has; the collector's
  // progress is looked at while no new events come, too.
  std::unique_ptr<DeliveryLedger> ledger;
  if (bookmark != nullptr) {
    ledger = std::make_unique<DeliveryLedger>(*bookmark, forwarding.get());
    shutdown.SetLedger(ledger.get());
    if (forwarding != nullptr) StartRepeatingTask(kSettleEvery, [l = ledger.get()] { l->Settle(); });
  }

  if (settings.statsFlag) StartDisplayTask(stats);
  if (settings.duration > 0) {
    StartTimeoutTask(std::chrono::nanoseconds(settings.duration), [&shutdown, summary] { shutdown.Exit(kFailure, summary); });
  }
  stats.InitStart();
  file->SetMonitorLossHandler([&stats](const evtx::MonitorLoss& loss) { stats.CountLoss(loss); });

  auto stop = datastructs::MakeChan<bool>(1);
  auto events = settings.pauseSet ? file->MonitorEvents(stop, {std::chrono::nanoseconds(settings.pause)})
                                  : file->MonitorEvents(stop);
  EventSinks sinks{output.get(), settings.statsFlag ? &stats : nullptr, file.get()};
  sinks.forward = forwarding.get();
  sinks.bookmark = bookmark.get();
  sinks.ledger = ledger.get();
  HandleEvents(*events, sinks);
  // The monitor ended by itself: no summary on this way out.
  shutdown.Exit(kOk, false);
}

}  // namespace vigil
