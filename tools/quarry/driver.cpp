#include "tools/quarry/driver.h"

#include <fmt/format.h>

#include <malloc.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "args/datevar.h"
#include "args/flagset.h"
#include "evtx/core/processors.h"
#include "evtx/core/settings.h"
#include "evtx/format/file.h"
#include "log/log.h"
#include "tools/common/line_writer.h"
#include "tools/quarry/carve.h"
#include "tools/quarry/correlate.h"
#include "tools/quarry/csv_form.h"
#include "tools/quarry/dump.h"
#include "tools/quarry/event_form.h"
#include "tools/quarry/file_streams.h"
#include "tools/quarry/filters.h"
#include "tools/common/hunt.h"
#include "tools/quarry/inputs.h"
#include "tools/quarry/options.h"
#include "tools/quarry/output_file.h"
#include "tools/quarry/outputs.h"
#include "tools/quarry/printer.h"
#include "tools/quarry/profiling.h"
#include "tools/quarry/progress.h"
#include "tools/quarry/settings.h"
#include "tools/quarry/source_key.h"
#include "tools/quarry/stats.h"
#include "tools/quarry/version.h"

#ifndef QUARRY_COMMIT
#define QUARRY_COMMIT "unknown"
#endif

namespace quarry {

Settings settings;

namespace {

// The selection of -id, -xid and -rid, which the chunk workers consult for
// the rest of the process.
const EventFilter filter(settings.eventIDs, settings.notEventIDs, settings.recordIDs);

evtx::UTCTime ToUTCTime(const args::DateVar& d) {
  if (d.IsZero()) return evtx::UTCTime::Zero();
  return evtx::UTCTime{d.Get().sec, d.Get().nsec};
}

// Where an event's consumer sends it, and what the run reports.
struct Sinks {
  Stats& stats;
  output::Output* out;
  Printer& printer;
  Progress* progress;
  RunCorrelations* correlations;  // with correlation rules, when detections are printed
};

// How far into its file an event lies, by its record number between the
// file's first one delivered and the next one the header announces.
double PlaceInFile(const evtx::File& file, int64_t firstRecord, const evtx::SableMap& event) {
  const auto next = static_cast<int64_t>(file.Header.NextRecordID);
  if (next <= firstRecord) return 0;
  return static_cast<double>(event.EventRecordID() - firstRecord + 1) / static_cast<double>(next - firstRecord);
}

// Sends the collector one event per rule the event matches, each with its
// rule's key.
void ForwardDetections(evtx::SableMap& event, const std::string& path, output::Output& out) {
  if (!InWindow(event)) return;
  const std::vector<uint32_t> hits = tools::hunt.Detect(event);
  if (hits.empty()) return;
  if (settings.source) AddSource(event, path);
  for (size_t i = 0; i < hits.size(); ++i) {
    evtx::SableMapPtr copy = i + 1 < hits.size() ? event.Clone() : nullptr;
    evtx::SableMap& detection = copy != nullptr ? *copy : event;
    tools::hunt.AddRuleKey(detection, hits[i]);
    out.Request(detection);
  }
}

// Streams one opened file's events to exactly one consumer each.
void EventLoop(const Input& input, const evtx::File& file, datastructs::Chan<evtx::SableMapPtr>& events,
               const Sinks& sinks) {
  sinks.printer.SetSource(input.path);
  std::vector<evtx::SableMapPtr> run;
  int64_t firstRecord = -1;
  while (events.RecvAll(run)) {
    for (evtx::SableMapPtr& event : run) {
      if (settings.statflag) {
        if (tools::hunt.Active()) {
          if (InWindow(*event)) tools::hunt.Detect(*event);
        } else {
          sinks.stats.update(event->Channel(), event->EventID());
        }
      } else if (!settings.forward.type.empty()) {
        if (sinks.out == nullptr) continue;
        if (tools::hunt.Active()) {
          ForwardDetections(*event, input.path, *sinks.out);
          continue;
        }
        if (settings.source) AddSource(*event, input.path);
        sinks.out->Request(*event);
      } else {
        sinks.printer.printEvent(event.get());
        if (sinks.correlations != nullptr) sinks.correlations->Add(*event, input.path);
      }
    }
    if (sinks.progress != nullptr && !run.empty()) {
      if (firstRecord < 0) firstRecord = run.front()->EventRecordID();
      sinks.progress->AddEvents(run.size());
      sinks.progress->WithinFile(PlaceInFile(file, firstRecord, *run.back()));
    }
    run.clear();
  }
}

// Whether the run shows its progress: only on a terminal's standard error,
// and not while events are printed on the same kind of screen.
bool ShowsProgress() {
  if (settings.header || ::isatty(STDERR_FILENO) != 1) return false;
  const bool printsEvents = settings.outFile.empty() && !settings.statflag && settings.forward.type.empty();
  return !(printsEvents && ::isatty(STDOUT_FILENO) == 1);
}

}  // namespace

int Run(int argc, char** argv) {
  evtx::SetProfile(evtx::Profile::Dump);
  // Each decoding thread allocates and frees a chunk's buffers over and
  // over at the top of its own heap. With the allocator's default slack
  // of 128 KiB that heap shrinks and grows again chunk after chunk, and
  // every growth changes the process's memory map under one lock that all
  // threads share, each change waking every processor to flush its
  // translations: with all processors decoding that costs more than a
  // tenth of the run. Pages of the slack are only reserved, not used,
  // until they are needed, though what is freed below it stays. Less does
  // not do: with 2 MiB a folder of 6,000 one-chunk logs takes three times
  // as long, and 1 MiB still remaps 24,000 times on a 1 GiB log.
  mallopt(M_TOP_PAD, 4 << 20);
  // Setting the slack also fixes the size above which a block is a mapping
  // of its own at 128 KiB, where the allocator would otherwise raise it
  // past the blocks freed: the 1 MiB buffer that opening a dirty log reads
  // through, and a chunk's text room, were mapped and unmapped over and
  // over, and every unmapping with helpers running interrupts every
  // processor to flush its translations (a tenth of the thread that
  // writes, on a folder of 6,000 one-chunk logs). Blocks up to 4 MiB come
  // from the heaps.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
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
  evtx::CapJobs(settings.jobs.Get());
  // An unknown collector type would leave events with nowhere to go.
  if (!KnownOutputType(settings.forward.type)) {
    flags.output().Write(fmt::format("invalid value \"{}\" for flag -type: must be tcp, http or kafka\n", settings.forward.type));
    flags.Usage();
    return 2;
  }
  if (!KnownEventForm(settings.format)) {
    flags.output().Write(
        fmt::format("invalid value \"{}\" for flag -format: must be json, xml, xmlline or csv\n", settings.format));
    flags.Usage();
    return 2;
  }

  // A detection is a JSON object with its rule's key in front.
  if (!settings.hunt.rules.Get().empty() && !settings.format.empty() && settings.format != "json" &&
      settings.format != "csv") {
    flags.output().Write("flag -rules works with -format json or csv only\n");
    flags.Usage();
    return 2;
  }

  if (settings.debug) logging::InitLogger(logging::LDebug);
  // Events are printed, or forwarded, as the chunk workers rendered them
  // (a forwarded event's text gets the tag in its place).
  evtx::RenderInWorkers = true;
  if (filter.Selects()) evtx::Selection = &filter;
  ChooseEventForm(settings);
  // The source key is a key of the JSON form; a printed XML document has no
  // place for it that readers of the form would expect.
  if (settings.source && evtx::XMLChosen()) {
    flags.output().Write("flag -source works with -format json or csv only\n");
    flags.Usage();
    return 2;
  }
  // A number in front of a row would break it; the row has the time in its
  // Timestamp column.
  if (settings.timestamp && CSVChosen()) {
    flags.output().Write("flag -t works with -format json, xml or xmlline only\n");
    flags.Usage();
    return 2;
  }

  // Rules are matched on events' maps, which the workers then keep whole.
  if (!settings.hunt.rules.Get().empty()) evtx::RenderInWorkers = false;

  if (settings.version) {
    std::string text = fmt::format("{} (commit: {})\n{}\n{}\n", kVersion, QUARRY_COMMIT, kCopyright, kLicence);
    tools::WriteAll(2, text);
    return 0;
  }

  // Every rule is loaded before any log is read.
  if (errors::Error err = tools::hunt.Load(settings.hunt.rules.Get(), settings.hunt.level, settings.hunt.mapping)) {
    LogError(err);
    return 2;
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

  // What would go to standard output goes to the -out file instead.
  int outFd = STDOUT_FILENO;
  if (!settings.outFile.empty()) {
    auto [fd, err] = OpenOutputFile(settings.outFile, settings.overwrite);
    if (err) {
      LogError(err);
      return 1;
    }
    outFd = fd;
  }

  Stats stats;
  std::unique_ptr<output::Output> out = BuildOutput();

  tools::LineWriter stdoutWriter(outFd, settings.outFile.empty() ? std::string("/dev/stdout") : settings.outFile);
  Printer printer(stdoutWriter);
  int status = 0;
  // The header row, once for the run, before any event; not where only
  // file headers are shown.
  if (CSVChosen() && (settings.carve || !settings.header)) {
    std::string header;
    AppendCSVHeader(header);
    stdoutWriter.Write(header);
  }

  // The chunk stream reports a log that fails to open in its place, as
  // the look at a folder's entries would; the progress display needs their
  // sizes first.
  const std::vector<Input> inputs = ExpandInputs(flags.Args(), !printsOnly() || ShowsProgress());
  std::optional<Progress> progress;
  std::optional<ProgressTicker> ticker;
  if (ShowsProgress()) {
    int64_t bytes = 0;
    for (const Input& input : inputs) bytes += input.size;
    progress.emplace(
        inputs.size(), bytes, [](std::string_view line) { logging::ShowStatusLine(line); },
        [] { logging::ClearStatusLine(); });
    ticker.emplace(*progress);
  }
  // Correlations run on printed detections, in JSON (a line of theirs has
  // no place among rows).
  std::optional<RunCorrelations> correlations;
  if (tools::hunt.Correlating() && !settings.statflag && settings.forward.type.empty() && !settings.carve) {
    if (CSVChosen()) {
      Warnf("correlation rules are not evaluated with -format csv");
    } else {
      correlations.emplace(inputs.size() > 1, stdoutWriter);
    }
  }
  Sinks sinks{stats, out.get(), printer, progress ? &*progress : nullptr, correlations ? &*correlations : nullptr};

  if (settings.carve || settings.header) {
    for (const Input& input : inputs) {
      if (progress) progress->BeginFile(input.size);
      if (input.problem) {
        stdoutWriter.Flush();
        LogError(input.problem);
        status = 1;
      } else if (settings.carve) {
        evtx::ModeCarving = true;
        // Carving may end the run on an unreadable path: what was printed stays.
        stdoutWriter.Flush();
        carveFile(input.path, settings.offset, settings.limit, printer, sinks.progress);
      } else {
        auto [file, err] = evtx::OpenDirty(input.path);
        stdoutWriter.Write(fmt::format("\nFile Header: {}\n\n{}\n", input.path, file->HeaderToShow().String()));
        file->Close();
      }
      if (progress) progress->EndFile();
    }
  } else if (printsOnly()) {
    // Files whose events are only printed go through the chunk stream,
    // which decodes the next file while the current one is written.
    status = dumpFiles(inputs, stdoutWriter, sinks.progress);
  } else {
    // The streams' mergers, started here, hand this thread maps a few dozen
    // at a time; on one processor each turn is a plain switch, not a
    // wake-up of another processor.
    evtx::StayOnThisProcessor withTheMergers;
    FileStreams streams(inputs);
    while (auto opened = streams.Next()) {
      if (progress) progress->BeginFile(opened->input->size);
      if (opened->err) {
        stdoutWriter.Flush();
        // A failure to reach the file names it already; what it holds does not.
        const logging::LogSubject subject(evtx::IsContentError(opened->err) ? std::string_view(opened->input->path)
                                                                            : std::string_view());
        LogError(opened->err);
        // The other files are still handled, but the run reports the failure.
        status = 1;
      } else {
        EventLoop(*opened->input, *opened->file, *opened->events, sinks);
      }
      if (opened->file) opened->file->Close();
      if (progress) progress->EndFile();
    }
  }
  if (correlations) correlations->Finish();
  // The line goes before anything else is written to the terminal.
  ticker.reset();
  stdoutWriter.Flush();
  // Every event handed to the output is delivered or given up on first.
  if (out != nullptr && FinishOutput(*out) != 0) status = 1;

  if (settings.statflag) stdoutWriter.Write(tools::hunt.Active() ? tools::hunt.Table() : stats.print());
  stdoutWriter.Flush();
  if (tools::hunt.Active()) LogInfo(tools::hunt.EndLine());

  for (auto it = atEnd.rbegin(); it != atEnd.rend(); ++it) (*it)();
  return status;
}

}  // namespace quarry
