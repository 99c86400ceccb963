#include "tools/vigil/event_loop.h"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "evtx/core/utctime.h"
#include "tools/vigil/forwarding.h"
#include "tools/vigil/log_lines.h"

namespace vigil {

namespace {

// The per-event log line, with the chunk count as the monitor last read it.
void LogEvent(const evtx::SableMap& event, evtx::File& file, LogLines& log, fmt::memory_buffer& text) {
  file.Lock();
  const uint16_t chunkCount = file.Header.ChunkCount;
  file.Unlock();
  text.clear();
  fmt::format_to(std::back_inserter(text), "EventID:{} Time: {} EventRecordID: {}, ChunkCount: {}\n", event.EventID(),
                 evtx::LocalDefaultString(event.TimeCreated()), event.EventRecordID(), chunkCount);
  log.Info(__FILE__, __LINE__, std::string_view(text.data(), text.size()));
}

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

  std::optional<evtx::SableMapPtr> next = events.Recv();
  while (next) {
    batch.push_back(std::move(*next));
    while (batch.size() < maxBatch) {
      std::optional<evtx::SableMapPtr> waiting = events.TryRecv(nullptr);
      if (!waiting) break;
      batch.push_back(std::move(*waiting));
    }

    if (sinks.output != nullptr) {
      for (const evtx::SableMapPtr& event : batch) {
        evtx::AppendJSON(lines, *event);
        lines += '\n';
      }
      sinks.output->WriteLines(lines);
    }
    if (sinks.forward != nullptr) {
      for (const evtx::SableMapPtr& event : batch) sinks.forward->Send(*event);
    }
    for (const evtx::SableMapPtr& event : batch) {
      if (sinks.stats != nullptr) {
        sinks.stats->Update(*event);
      } else {
        LogEvent(*event, *sinks.file, log, logText);
      }
    }
    batch.clear();

    bool closed = false;
    next = events.TryRecv(&closed);
    if (sinks.output == nullptr) {
      log.WriteTo(sinks.logFd);
    } else if (!next || Clock::now() - lastFlush >= kMaxFlushDelay) {
      std::function<void()> writeLog;
      if (!log.empty()) writeLog = [text = log.Take(), fd = sinks.logFd] { LogLines::Write(fd, text); };
      sinks.output->RequestFlush(std::move(writeLog));
      lastFlush = Clock::now();
    }
    if (!next && !closed) next = events.Recv();
  }
  // Everything handed over is in the file, and logged, on return.
  if (sinks.output != nullptr) sinks.output->Flush();
}

}  // namespace vigil
