#include "tools/quarry/dump.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "evtx/core/heap_pages.h"
#include "evtx/format/file.h"
#include "evtx/pipeline/chunk_stream.h"
#include "evtx/render/render_plan.h"
#include "log/log.h"
#include "detect/rules/text_prefilter.h"
#include "tools/common/hunt.h"
#include "tools/quarry/event_form.h"
#include "tools/quarry/printer.h"
#include "tools/quarry/settings.h"

namespace quarry {

namespace {

// The creation time of an event read through its plan's map, as
// SableMap::GetTime reads it from its own; zero where that gives an error.
evtx::UTCTime PlannedCreated(const evtx::SableMap& planned, const evtx::LeafValues& leaves) {
  size_t failedAt = 0;
  const evtx::SableElement* leaf = planned.Resolve(evtx::SystemTimePath(), &failedAt);
  if (leaf == nullptr) return evtx::UTCTime::Zero();
  thread_local evtx::SableElement made;
  const evtx::SableElement& e = leaf->IsMap() ? *leaf : leaves.Value(*leaf, made);
  evtx::UTCTime created = evtx::UTCTime::Zero();
  if (e.kind() == evtx::SableKind::Time) return e.time();
  if (e.IsText() && !evtx::ParseRFC3339(e.text(), &created)) return created;
  return evtx::UTCTime::Zero();
}

// Each event's line, made on the thread that decodes it.
class LineMaker final : public evtx::EventTextMaker {
 public:
  void Add(evtx::DecodedEvent& event, evtx::ChunkText& out) override {
    out.CountEvent();
    if (tools::hunt.Active()) {
      AddDetections(event, out);
      return;
    }
    if (plain_) {
      // No window, no prefix, no source key: the text straight into the
      // chunk's.
      if (event.AppendText(out) && !csv_) out.Append('\n');
      return;
    }
    evtx::SableMapPtr map = event.Map();
    if (map == nullptr) return;
    thread_local std::string line;
    line.clear();
    if (AppendEventLine(*map, event.Path(), line)) out.Append(line);
  }

 private:
  // Only the events some rule matches are made into text; most are looked
  // at by their channel and event id alone.
  static void AddDetections(evtx::DecodedEvent& event, evtx::ChunkText& out) {
    thread_local std::string line;
    line.clear();
    if (event.fragment() == nullptr) {
      evtx::SableMapPtr map = event.Map();
      if (map == nullptr || !InWindow(*map)) return;
      const std::vector<uint32_t>& hits = tools::hunt.Detect(*map);
      if (hits.empty() || settings.statflag) return;
      if (AppendEventLine(*map, event.Path(), line)) Append(hits, line, out);
      return;
    }
    thread_local evtx::EventOnDemand on;
    if (!on.Begin(*event.fragment(), *event.chunk(), event.recordID())) return;
    const std::string_view channel = on.Channel();
    const int64_t eventID = on.EventID();
    const tools::Hunt::EventRules rules = tools::hunt.RulesFor(channel, eventID);
    if (rules.need == detect::Need::Nothing) return;
    // The event's JSON text is searched for the texts rules need: an event
    // that needs only its text is mostly settled by that, without its map;
    // of the rules that need text, only those whose texts it holds are
    // tried on the map.
    thread_local std::string json;
    json.clear();
    thread_local detect::RuleMarks found;
    found.Clear();
    const detect::RuleMarks* textFound = nullptr;
    bool textFirst = false;
    if (rules.search != nullptr) {
      const detect::TextSearch& search = *rules.search;
      const bool textOnly = rules.need == detect::Need::Text;
      // Where the plan fixes most of the text, only the event's values are
      // searched, less those no text sought can stand in, and for a first
      // look the fixed text once for all its events.
      thread_local std::string values;
      size_t used = 0;
      std::string_view fixed;
      std::atomic<uint64_t>* fixedNote = nullptr;
      if (on.WriteValueTexts(search.PassedOver(), values, &used, &fixed, &fixedNote)) {
        // Marking searches the text once: an event that marks no rule holds
        // none of the texts.
        const std::string_view own(values.data(), used);
        search.MarkFound(own, &found);
        if (textOnly && found.Rules().empty() && !search.AnyInFixed(fixed, fixedNote)) return;
        search.MarkFoundInFixed(fixed, &found);
        textFound = &found;
      } else if (!CSVChosen()) {
        // (A CSV row is no JSON text: such events go to their map.)
        on.AppendText(json);
        textFirst = true;
        search.MarkFound(json, &found);
        if (textOnly && found.Rules().empty()) return;
        textFound = &found;
      }
    }
    // Where a plan serves the event, rules (and the window) read it through
    // the plan's map: its own is made only to print it.
    const evtx::LeafValues* leaves = nullptr;
    const evtx::SableMap* planned = on.PlannedMap(&leaves);
    const bool window = !settings.start.IsZero() || !settings.stop.IsZero();
    if (planned != nullptr ? window && !InWindow(PlannedCreated(*planned, *leaves)) : !InWindow(on.Map())) return;
    const std::vector<uint32_t>& hits =
        planned != nullptr ? tools::hunt.Detect(channel, eventID, *planned, *leaves, textFound)
                           : tools::hunt.Detect(channel, eventID, on.Map(), /*textChecked=*/true, textFound);
    if (hits.empty() || settings.statflag) return;
    // A JSON line without its time reads nothing of the map: its text is
    // the plan's; and a row outside a window is the plan's row, which the
    // map carries as a worker's rendered one.
    static const evtx::SableMap kNoMap;
    thread_local evtx::SableMap planRow;
    const bool fromPlan = planned != nullptr && !window && !settings.timestamp;
    if (fromPlan && CSVChosen()) {
      std::string row;
      on.AppendText(row);
      planRow.SetRendered(evtx::TextForm(std::move(row)));
    }
    const evtx::SableMap& map = !fromPlan ? on.Map() : CSVChosen() ? planRow : kNoMap;
    const auto text = [textFirst](std::string& t) {
      if (textFirst) {
        t += json;
      } else {
        on.AppendText(t);
      }
    };
    if (AppendEventLine(map, event.Path(), line, text)) Append(hits, line, out);
  }
  static void Append(const std::vector<uint32_t>& hits, std::string_view line, evtx::ChunkText& out) {
    thread_local std::string lines;
    lines.clear();
    AppendDetectionLines(hits, line, lines);
    out.Append(lines);
  }

  const bool plain_ = !settings.timestamp && !settings.source && settings.start.IsZero() && settings.stop.IsZero();
  // A row ends with its own line end.
  const bool csv_ = CSVChosen();
};

// A piece's text with the log lines its making wrote, each in its place.
void Write(const evtx::ChunkText& text, tools::LineWriter& out) {
  const std::string_view all = text.Text();
  size_t from = 0;
  for (const evtx::ChunkText::HeldLine& held : text.Held()) {
    if (held.at > from) out.WriteLines(all.substr(from, held.at - from));
    from = held.at;
    // What was printed before the line stands before it.
    out.Flush();
    logging::WriteHeldLine(held.line);
  }
  if (from < all.size()) out.WriteLines(all.substr(from));
}

// Streams one run of inputs that open without waiting (or a single one
// that may wait); the status as dumpFiles gives it.
int dumpStream(const std::vector<const Input*>& inputs, tools::LineWriter& out, Progress* progress) {
  std::vector<std::string> paths;
  paths.reserve(inputs.size());
  for (const Input* input : inputs) paths.push_back(input->path);
  // Where one thread decodes, the heap's pages its decoding will touch are
  // made present at once (see MakeHeapRoomPresent), as many as the first
  // file's size when it is small: System.evtx on one processor then takes
  // 203 page faults instead of 523, and about 3 % less time. Threads of
  // their own decode in heaps of their own, and the call would only hold
  // up their start. Past about what System.evtx touches, making pages
  // present that may never be used costs more than it saves.
  constexpr int64_t kHeapRoomMadePresent = int64_t{3} << 19;
  if (evtx::MaxJobs <= 1 && !inputs.empty() && inputs[0]->size > 0) {
    evtx::MakeHeapRoomPresent(static_cast<size_t>(std::min(inputs[0]->size, kHeapRoomMadePresent)));
  }
  LineMaker maker;
  evtx::ChunkStream stream(paths, maker);
  int status = 0;
  bool inFile = false;
  size_t chunks = 0, chunksDone = 0;
  evtx::ChunkStream::Piece piece;
  while (stream.Next(&piece)) {
    if (piece.fileStart) {
      if (progress != nullptr) {
        if (inFile) progress->EndFile();
        progress->BeginFile(inputs[piece.file]->size);
      }
      inFile = true;
      chunks = piece.chunks;
      chunksDone = 0;
    }
    Write(*piece.text, out);
    if (piece.openError) {
      out.Flush();
      // A failure to reach the file names it already; what it holds does not.
      const logging::LogSubject subject(evtx::IsContentError(piece.openError) ? std::string_view(paths[piece.file])
                                                                              : std::string_view());
      LogError(piece.openError);
      // The other files are still handled, but the run reports the failure.
      status = 1;
    }
    if (progress != nullptr && !piece.fileStart) {
      progress->AddEvents(piece.text->Events());
      progress->WithinFile(static_cast<double>(++chunksDone) / static_cast<double>(chunks));
    }
  }
  if (progress != nullptr && inFile) progress->EndFile();
  return status;
}

}  // namespace

bool printsOnly() {
  // Counting detections needs no event loop: the chunk workers count them.
  // Correlations take the detections in order on one thread: the event
  // loop's.
  return (!settings.statflag || tools::hunt.Active()) && !tools::hunt.Correlating() && settings.forward.type.empty() && !settings.header && !settings.carve &&
         !logging::Enabled(logging::LDebug);
}

int dumpFiles(const std::vector<Input>& inputs, tools::LineWriter& out, Progress* progress) {
  int status = 0;
  std::vector<const Input*> run;
  const auto flushRun = [&] {
    if (!run.empty() && dumpStream(run, out, progress) != 0) status = 1;
    run.clear();
  };
  for (const Input& input : inputs) {
    if (input.problem) {
      flushRun();
      if (progress != nullptr) progress->BeginFile(input.size);
      out.Flush();
      LogError(input.problem);
      status = 1;
      if (progress != nullptr) progress->EndFile();
    } else if (!input.regular) {
      // Opening it may wait (a named pipe for its writer): it must not hold
      // up the files before it, nor be opened ahead of them.
      flushRun();
      run.push_back(&input);
      flushRun();
    } else {
      run.push_back(&input);
    }
  }
  flushRun();
  return status;
}

}  // namespace quarry
