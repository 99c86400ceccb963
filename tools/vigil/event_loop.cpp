#include "tools/vigil/event_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "detect/match/map_event_view.h"
#include "evtx/core/utctime.h"
#include "tools/common/hunt.h"
#include "tools/vigil/forwarding.h"
#include "tools/vigil/log_lines.h"

namespace vigil {

namespace {

// The per-event log line, with the chunk count as the monitor last read it;
// with rules, one per rule the event matched, with its level and title.
void LogEvent(const evtx::SableMap& event, const std::vector<uint32_t>* hits, evtx::File& file, LogLines& log,
              fmt::memory_buffer& text) {
  file.Lock();
  const uint16_t chunkCount = file.Header.ChunkCount;
  file.Unlock();
  const auto line = [&](const detect::RuleInfo* rule) {
    text.clear();
    fmt::format_to(std::back_inserter(text), "EventID:{} Time: {} EventRecordID: {}, ChunkCount: {}", event.EventID(),
                   evtx::LocalDefaultString(event.TimeCreated()), event.EventRecordID(), chunkCount);
    if (rule != nullptr) {
      fmt::format_to(std::back_inserter(text), ", Rule: {} {}", detect::LevelName(rule->level), rule->title);
    }
    text.push_back('\n');
    log.Info(__FILE__, __LINE__, std::string_view(text.data(), text.size()));
  };
  if (hits == nullptr) {
    line(nullptr);
    return;
  }
  for (uint32_t rule : *hits) line(&tools::hunt.Info(rule));
}

// The log line of a correlation that fired: its level and title, how many
// matches made it fire, the time of the last, and its group.
void LogFiring(const detect::Firing& firing, LogLines& log, fmt::memory_buffer& text) {
  const detect::RuleInfo& rule = firing.correlation->Info();
  text.clear();
  fmt::format_to(std::back_inserter(text), "Correlation: {} {} (count {}), Time: {}", detect::LevelName(rule.level),
                 rule.title, firing.count, evtx::LocalDefaultString(evtx::UTCTime::FromUnixNano(firing.last)));
  for (size_t i = 0; i < firing.group.size(); ++i) {
    fmt::format_to(std::back_inserter(text), "{}{}=", i == 0 ? ", Group: " : " ", firing.group[i].first);
    const std::vector<std::string>& values = firing.group[i].second;
    for (size_t j = 0; j < values.size(); ++j) {
      if (j > 0) text.push_back('|');
      fmt::format_to(std::back_inserter(text), "{}", values[j]);
    }
  }
  text.push_back('\n');
  log.Info(__FILE__, __LINE__, std::string_view(text.data(), text.size()));
}

// Correlations over the live stream, on the one thread that handles the
// events: each event's matches that feed them, in the order the log gives
// them, and the time of the newest event, so that fixed windows close while
// no rule matches. State lives only as long as the process: a restart
// resumes after the bookmark's event with every window empty.
class LiveCorrelations {
 public:
  explicit LiveCorrelations(std::string source) : source_(std::move(source)) {
    tools::hunt.Correlations().RecordFirings(&firings_);
  }
  ~LiveCorrelations() { tools::hunt.Correlations().RecordFirings(nullptr); }
  LiveCorrelations(const LiveCorrelations&) = delete;
  LiveCorrelations& operator=(const LiveCorrelations&) = delete;

  void StartBatch() {
    lines_.clear();
    firings_.clear();
    lineEnds_.clear();
    firingEnds_.clear();
    newest_ = INT64_MIN;
  }
  // After the Detect of the batch's next event.
  void Add(const evtx::SableMap& event) {
    const int64_t time = event.TimeCreated().UnixNanoWrapping();
    newest_ = std::max(newest_, time);
    const std::vector<uint32_t>& fed = tools::hunt.Fed();
    if (!fed.empty()) {
      view_.Reset(event);
      const detect::EventRef ref{source_, static_cast<uint64_t>(event.EventRecordID())};
      for (uint32_t rule : fed) tools::hunt.Correlations().OnMatch(rule, time, view_, ref, &lines_);
    }
    lineEnds_.push_back(lines_.size());
    firingEnds_.push_back(firings_.size());
  }
  // After the batch's last event: the windows that ended before its newest.
  void EndBatch() {
    if (newest_ != INT64_MIN) tools::hunt.Correlations().AdvanceTo(newest_, &lines_);
    for (const detect::Firing& f : firings_) tools::hunt.CountFiring(f);
  }

  // The lines and firings that came of the batch's `i`th event; i equal to
  // the batch's size: those of its end.
  std::string_view Lines(size_t i) const {
    const size_t from = i == 0 ? 0 : lineEnds_[i - 1];
    const size_t to = i < lineEnds_.size() ? lineEnds_[i] : lines_.size();
    return std::string_view(lines_).substr(from, to - from);
  }
  std::span<const detect::Firing> Firings(size_t i) const {
    const size_t from = i == 0 ? 0 : firingEnds_[i - 1];
    const size_t to = i < firingEnds_.size() ? firingEnds_[i] : firings_.size();
    return std::span(firings_).subspan(from, to - from);
  }

 private:
  const std::string source_;
  detect::MapEventView view_;
  std::string lines_;
  std::vector<detect::Firing> firings_;
  std::vector<size_t> lineEnds_;
  std::vector<size_t> firingEnds_;
  int64_t newest_ = INT64_MIN;
};

// Which file, and which record in it, the events taken so far reached.
class Progress {
 public:
  explicit Progress(Position start) : reached_(start) {}

  // Takes in the next events delivered, as numbered by the monitor.
  void Take(std::span<const evtx::SableMapPtr> events, evtx::File& file) {
    const uint64_t first = taken_ + 1;
    taken_ += events.size();
    const evtx::EventSource source = file.SourceOfEvent(taken_);
    size_t from = 0;
    if (source.file != reached_.file || source.generation != generation_) {
      // A new log: nothing of it reached yet, and the earlier events of
      // this run belong to the old one.
      reached_ = Position{source.file, 0, {}};
      generation_ = source.generation;
      from = source.firstEvent > first ? static_cast<size_t>(source.firstEvent - first) : 0;
    }
    for (size_t i = from; i < events.size(); ++i) {
      const int64_t id = events[i]->EventRecordID();
      if (id > reached_.recordId) {
        reached_.recordId = id;
        reached_.time = events[i]->TimeCreated();
      }
    }
  }
  const Position& reached() const { return reached_; }

 private:
  Position reached_;
  uint64_t generation_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace

void HandleEvents(datastructs::Chan<evtx::SableMapPtr>& events, const EventSinks& sinks) {
  using Clock = std::chrono::steady_clock;
  const size_t maxBatch = events.capacity() > 0 ? events.capacity() : 1;
  std::vector<evtx::SableMapPtr> batch;
  batch.reserve(maxBatch);
  std::string lines;
  LogLines log;
  fmt::memory_buffer logText;
  Clock::time_point lastFlush = Clock::now();
  Progress progress(sinks.bookmark != nullptr ? sinks.bookmark->position() : Position{});
  // Where delivery got, as the bookmark may record it once the events are
  // in the output and the collector took them. Forwarding without an output
  // file marks every event, so that a collector that stops taking them
  // midway costs no replay of what it took; an output file can be cut back
  // only to the end of a flush, so there one mark covers the flush.
  const bool markEachEvent = sinks.ledger != nullptr && sinks.forward != nullptr && sinks.output == nullptr;
  std::vector<DeliveryLedger::Checkpoint> marks;
  // Events handed to the collector: one per event, or with rules one per
  // detection.
  uint64_t sent = 0;
  const bool hunting = tools::hunt.Active();
  // With rules, the rules each event of the batch matched.
  std::vector<std::vector<uint32_t>> hits;
  std::string json;
  std::optional<LiveCorrelations> correlations;
  if (hunting && tools::hunt.Correlating()) correlations.emplace(sinks.file->path());
  // What follows once the events so far are in the output: their log
  // lines, and the bookmark moved on to them.
  auto delivered = [&]() -> std::function<void()> {
    if (log.empty() && sinks.ledger == nullptr) return {};
    if (sinks.ledger != nullptr && !markEachEvent) {
      marks.assign(1, DeliveryLedger::Checkpoint{sent, progress.reached()});
    }
    return [text = log.Take(), fd = sinks.logFd, ledger = sinks.ledger, marks = std::exchange(marks, {}),
            output = sinks.output]() mutable {
      if (!text.empty()) LogLines::Write(fd, text);
      if (ledger != nullptr) ledger->Delivered(std::move(marks), output != nullptr ? output->FinishedLength() : 0);
    };
  };

  std::optional<evtx::SableMapPtr> next = events.Recv();
  while (next) {
    batch.push_back(std::move(*next));
    while (batch.size() < maxBatch) {
      std::optional<evtx::SableMapPtr> waiting = events.TryRecv(nullptr);
      if (!waiting) break;
      batch.push_back(std::move(*waiting));
    }
    // Events that matched no rule go nowhere, but delivery (and so the
    // bookmark) still moves past them.
    if (hunting) {
      hits.resize(batch.size());
      if (correlations) correlations->StartBatch();
      for (size_t i = 0; i < batch.size(); ++i) {
        hits[i] = tools::hunt.Detect(*batch[i]);
        if (correlations) correlations->Add(*batch[i]);
      }
      if (correlations) correlations->EndBatch();
    }
    const auto sends = [&](size_t i) -> uint64_t { return hunting ? hits[i].size() : 1; };
    if (markEachEvent) {
      for (size_t i = 0; i < batch.size(); ++i) {
        progress.Take(std::span(batch).subspan(i, 1), *sinks.file);
        sent += sends(i);
        marks.push_back(DeliveryLedger::Checkpoint{sent, progress.reached()});
      }
    } else {
      if (sinks.bookmark != nullptr) progress.Take(batch, *sinks.file);
      if (sinks.forward != nullptr) {
        for (size_t i = 0; i < batch.size(); ++i) sent += sends(i);
      }
    }

    if (sinks.output != nullptr) {
      for (size_t i = 0; i < batch.size(); ++i) {
        if (!hunting) {
          evtx::AppendJSON(lines, *batch[i]);
          lines += '\n';
        } else if (!hits[i].empty()) {
          json.clear();
          evtx::AppendJSON(json, *batch[i]);
          json += '\n';
          tools::hunt.AppendDetections(hits[i], json, lines);
        }
        if (correlations) lines += correlations->Lines(i);
      }
      if (correlations) lines += correlations->Lines(batch.size());
      sinks.output->WriteLines(lines);
    }
    if (sinks.forward != nullptr) {
      for (size_t i = 0; i < batch.size(); ++i) {
        if (!hunting) {
          sinks.forward->Send(*batch[i]);
          continue;
        }
        for (uint32_t rule : hits[i]) {
          evtx::SableMapPtr detection = batch[i]->Clone();
          tools::hunt.AddRuleKey(*detection, rule);
          sinks.forward->Send(*detection);
        }
      }
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      if (sinks.stats != nullptr) {
        sinks.stats->Update(*batch[i]);
        continue;
      }
      if (!hunting || !hits[i].empty()) {
        LogEvent(*batch[i], hunting ? &hits[i] : nullptr, *sinks.file, log, logText);
      }
      if (correlations) {
        for (const detect::Firing& f : correlations->Firings(i)) LogFiring(f, log, logText);
      }
    }
    if (correlations && sinks.stats == nullptr) {
      for (const detect::Firing& f : correlations->Firings(batch.size())) LogFiring(f, log, logText);
    }
    batch.clear();

    bool closed = false;
    next = events.TryRecv(&closed);
    if (sinks.output == nullptr) {
      if (std::function<void()> then = delivered()) then();
    } else if (!next || Clock::now() - lastFlush >= kMaxFlushDelay) {
      sinks.output->RequestFlush(delivered());
      lastFlush = Clock::now();
    }
    if (!next && !closed) next = events.Recv();
  }
  // Everything handed over is in the file, and logged, on return.
  if (sinks.output != nullptr) sinks.output->Flush();
}

}  // namespace vigil
