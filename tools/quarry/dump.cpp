#include "tools/quarry/dump.h"

#include "evtx/pipeline/chunk_stream.h"
#include "log/log.h"
#include "tools/quarry/printer.h"
#include "tools/quarry/settings.h"

namespace quarry {

namespace {

// Each event's line, made on the thread that decodes it.
class LineMaker final : public evtx::EventTextMaker {
 public:
  void Add(evtx::DecodedEvent& event, evtx::ChunkText& out) override {
    if (plain_) {
      // No window and no prefix: the JSON text straight into the chunk's.
      if (event.AppendJSON(out)) out.Append('\n');
      return;
    }
    evtx::SableMapPtr map = event.Map();
    if (map == nullptr) return;
    thread_local std::string line;
    line.clear();
    if (AppendEventLine(*map, line)) out.Append(line);
  }

 private:
  const bool plain_ = !settings.timestamp && settings.start.IsZero() && settings.stop.IsZero();
};

// A piece's text with the log lines its making wrote, each in its place.
void Write(const evtx::ChunkText& text, tools::LineWriter& out) {
  const std::string_view all = text.Text();
  size_t from = 0;
  for (const evtx::ChunkText::HeldLine& held : text.Held()) {
    if (held.at > from) out.WriteLines(all.substr(from, held.at - from));
    from = held.at;
    logging::WriteHeldLine(held.line);
  }
  if (from < all.size()) out.WriteLines(all.substr(from));
}

}  // namespace

bool printsOnly() {
  return !settings.statflag && settings.outType.empty() && !settings.header && !settings.carve &&
         !logging::Enabled(logging::LDebug);
}

int dumpFiles(const std::vector<std::string>& paths, tools::LineWriter& out) {
  LineMaker maker;
  evtx::ChunkStream stream(paths, maker);
  int status = 0;
  evtx::ChunkStream::Piece piece;
  while (stream.Next(&piece)) {
    if (piece.openError) {
      out.Flush();
      LogError(piece.openError);
      // The other files are still handled, but the run reports the failure.
      status = 1;
    }
    Write(*piece.text, out);
  }
  return status;
}

}  // namespace quarry
