#include "tools/vigil/driver.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "args/duration.h"
#include "args/flagset.h"
#include "args/listargs.h"
#include "evtx/core/settings.h"
#include "evtx/format/file.h"
#include "log/log.h"
#include "tools/common/line_writer.h"
#include "tools/vigil/event_loop.h"
#include "tools/vigil/forwarding.h"
#include "tools/vigil/gzip_writer.h"
#include "tools/vigil/options.h"
#include "tools/vigil/settings.h"
#include "tools/vigil/shutdown.h"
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
};

// Declares the options in their listing's declaration order, parses the
// command line and fills `settings`. Returns the status to end with at once.
std::optional<int> ParseCommandLine(int argc, char** argv, Settings& settings, CommandLine& cl) {
  args::FlagSet& flags = cl.flags;
  DeclareOptions(flags, settings, cl.filters, cl.duration);
  switch (flags.ParseArgv(argc, argv)) {
    case args::ParseStatus::kOk: break;
    case args::ParseStatus::kHelp:
    case args::ParseStatus::kError: return kUsageError;
  }
  settings.filters = cl.filters.Get();
  settings.duration = cl.duration.Get();
  settings.evtxfile = flags.Arg(0);
  // An unknown collector type would leave events with nowhere to go.
  if (!Forwarding::KnownType(settings.forward.type)) {
    flags.output().Write(fmt::format("invalid value \"{}\" for flag -type: must be tcp, http or kafka\n",
                                     settings.forward.type));
    flags.Usage();
    return kUsageError;
  }
  return std::nullopt;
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

  // Both live until the process ends: tasks still running refer to them.
  auto& stats = *new Stats(settings.filters);
  auto& shutdown = *new Shutdown(stats);
  const bool summary = settings.statsFlag;
  StartSignalTask([&shutdown, summary] { shutdown.Exit(kFailure, summary); });

  if (settings.version) {
    tools::WriteAll(STDERR_FILENO, fmt::format("{}\n{}\n{}\n", kVersion, kCopyright, kLicence));
    Terminate(kOk);
  }

  std::unique_ptr<GzipWriter> output;
  if (!settings.output.empty()) {
    auto [writer, err] = GzipWriter::Create(settings.output);
    if (err) LogErrorAndExit(err, kFailure);
    output = std::move(writer);
    shutdown.SetOutput(output.get());
  }
  if (settings.evtxfile.empty()) {
    commandLine.flags.Usage();
    Terminate(kFailure);
  }

  auto [file, err] = evtx::New(settings.evtxfile);
  // A file that cannot be followed is a failure, never a success.
  if (err) LogErrorAndExit(err, kFailure);

  // A collector given up on ends the run as a failure; what it did not take
  // is sent again by the next run.
  std::unique_ptr<Forwarding> forwarding = Forwarding::Build(settings.forward, [&shutdown, summary] {
    std::thread([&shutdown, summary] { shutdown.Exit(kFailure, summary); }).detach();
  });
  shutdown.SetForwarding(forwarding.get());

  if (settings.statsFlag) StartDisplayTask(stats);
  if (settings.duration > 0) {
    StartTimeoutTask(std::chrono::nanoseconds(settings.duration), [&shutdown, summary] { shutdown.Exit(kFailure, summary); });
  }
  stats.InitStart();
  if (settings.monitorExisting) file->SetMonitorExisting(true);

  auto stop = datastructs::MakeChan<bool>(1);
  auto events = file->MonitorEvents(stop);
  EventSinks sinks{output.get(), settings.statsFlag ? &stats : nullptr, file.get()};
  sinks.forward = forwarding.get();
  HandleEvents(*events, sinks);
  // The monitor ended by itself: no summary on this way out.
  shutdown.Exit(kOk, false);
}

}  // namespace vigil
