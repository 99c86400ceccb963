#include "tools/quarry/driver.h"

#include <fmt/format.h>

#include <functional>
#include <vector>

#include "args/datevar.h"
#include "args/flagset.h"
#include "evtx/core/processors.h"
#include "evtx/core/settings.h"
#include "evtx/format/file.h"
#include "log/log.h"
#include "tools/common/line_writer.h"
#include "tools/quarry/carve.h"
#include "tools/quarry/dump.h"
#include "tools/quarry/options.h"
#include "tools/quarry/outputs.h"
#include "tools/quarry/printer.h"
#include "tools/quarry/profiling.h"
#include "tools/quarry/settings.h"
#include "tools/quarry/stats.h"
#include "tools/quarry/version.h"

#ifndef QUARRY_COMMIT
#define QUARRY_COMMIT "unknown"
#endif

namespace quarry {

Settings settings;

namespace {

evtx::UTCTime ToUTCTime(const args::DateVar& d) {
  if (d.IsZero()) return evtx::UTCTime::Zero();
  return evtx::UTCTime{d.Get().sec, d.Get().nsec};
}

// Streams one opened file's events to exactly one consumer each.
void EventLoop(evtx::File& file, Stats& stats, output::Output* out, Printer& printer) {
  // The stream's merger, started here, hands this thread maps a few dozen
  // at a time; on one processor each turn is a plain switch, not a wake-up
  // of another processor.
  evtx::StayOnThisProcessor withTheMerger;
  auto events = file.FastEvents();
  std::vector<evtx::SableMapPtr> run;
  while (events->RecvAll(run)) {
    for (evtx::SableMapPtr& event : run) {
      if (settings.statflag) {
        stats.update(event->Channel(), event->EventID());
      } else if (!settings.outType.empty()) {
        if (out != nullptr) out->Request(*event);
      } else {
        printer.printEvent(event.get());
      }
    }
    run.clear();
  }
}

}  // namespace

int Run(int argc, char** argv) {
  evtx::SetProfile(evtx::Profile::Dump);
  const std::string program = args::ProgramName(argc > 0 ? argv[0] : "quarry");

  args::FlagSet flags(program);
  args::DateVar start, stop;
  DeclareOptions(flags, settings, start, stop);

  switch (flags.ParseArgv(argc, argv)) {
    case args::ParseStatus::kOk: break;
    case args::ParseStatus::kHelp: return 0;
    case args::ParseStatus::kError: return 2;
  }
  settings.start = ToUTCTime(start);
  settings.stop = ToUTCTime(stop);
  // An unknown collector type would leave events with nowhere to go.
  if (!KnownOutputType(settings.outType)) {
    flags.output().Write(fmt::format("invalid value \"{}\" for flag -type: must be tcp, http or kafka\n", settings.outType));
    flags.Usage();
    return 2;
  }

  if (settings.debug) logging::InitLogger(logging::LDebug);
  // Events are printed as the chunk workers rendered them, except those
  // forwarded to a collector, whose maps get the tag added first.
  evtx::RenderInWorkers = settings.outType.empty();

  if (settings.version) {
    std::string text = fmt::format("{} (commit: {})\n{}\n{}\n", kVersion, QUARRY_COMMIT, kCopyright, kLicence);
    tools::WriteAll(2, text);
    return 0;
  }

  // End-of-run actions, run last registered first.
  std::vector<std::function<void()>> atEnd;
  if (!settings.memprofile.empty()) {
    StartHeapProfile(argv);
    atEnd.push_back([] {
      if (errors::Error err = WriteHeapProfile(settings.memprofile)) LogErrorAndExit(err);
    });
  }
  if (!settings.cpuprofile.empty()) {
    if (errors::Error err = StartCPUProfile(settings.cpuprofile)) LogErrorAndExit(err);
    atEnd.push_back([] { StopCPUProfile(); });
  }

  Stats stats;
  std::unique_ptr<output::Output> out = BuildOutput();

  tools::LineWriter stdoutWriter(1);
  Printer printer(stdoutWriter);
  int status = 0;

  // Files whose events are only printed go through the chunk stream, which
  // decodes the next file while the current one is written.
  std::vector<std::string> fileByFile = flags.Args();
  if (printsOnly()) {
    status = dumpFiles(fileByFile, stdoutWriter);
    fileByFile.clear();
  }
  for (const std::string& path : fileByFile) {
    if (settings.carve) {
      evtx::ModeCarving = true;
      // Carving may end the run on an unreadable path: what was printed stays.
      stdoutWriter.Flush();
      carveFile(path, settings.offset, settings.limit, printer);
      continue;
    }
    auto [file, err] = evtx::OpenDirty(path);
    if (settings.header) {
      stdoutWriter.Write(fmt::format("\nFile Header: {}\n\n{}\n", path, file->Header.String()));
    } else if (err) {
      stdoutWriter.Flush();
      LogError(err);
      // The other files are still handled, but the run reports the failure.
      status = 1;
    } else {
      EventLoop(*file, stats, out.get(), printer);
    }
    file->Close();
  }
  stdoutWriter.Flush();

  if (settings.statflag) stdoutWriter.Write(stats.print());
  stdoutWriter.Flush();

  for (auto it = atEnd.rbegin(); it != atEnd.rend(); ++it) (*it)();
  return status;
}

}  // namespace quarry
