// The hot path of every tool: the bytes of a chunk to JSON lines. Each
// iteration loads every chunk from its bytes (header, string and template
// tables), decodes and converts each record, and appends its JSON and a line
// feed to one reusable buffer. The Render benchmarks do the same as the
// programs do, the text made through the templates' render plans: JSON, the
// indented XML document, the one-line one or quarry's CSV row, to compare
// their costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "evtx/core/settings.h"
#include "evtx/format/chunk.h"
#include "evtx/format/event.h"
#include "evtx/map/sable.h"
#include "log/log.h"
#include "tools/quarry/csv_form.h"

#ifdef DECODE_BENCH_WRITER
#include "tests/support/evtx_writer.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// The chunks of an event log file whose header and tables load.
std::vector<Bytes> FileChunks(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Bytes> out;
  for (size_t off = 4096; off + evtx::ChunkSize <= file.size(); off += evtx::ChunkSize) {
    Bytes data(file.begin() + static_cast<std::ptrdiff_t>(off),
               file.begin() + static_cast<std::ptrdiff_t>(off + evtx::ChunkSize));
    evtx::ChunkHeader h;
    evtx::DecodeChunkHeader(data.data(), &h);
    if (!h.Validate()) out.push_back(std::move(data));
  }
  return out;
}

struct Totals {
  int64_t records = 0;
  int64_t bytes = 0;
};

// Decodes one chunk into `out`, one JSON line per event.
void DecodeChunk(const Bytes& data, evtx::Arena& eventArena, std::string& out, Totals& totals) {
  evtx::Chunk c;
  c.Data.assign(data.begin(), data.end());
  evtx::DecodeChunkHeader(c.Data.data(), &c.Header);
  if (evtx::ParseChunkTables(c, false)) return;
  evtx::ParseContext ctx;
  ctx.chunkArena = c.arena.get();
  ctx.eventArena = &eventArena;
  // The chunk workers keep the definitions met in embedded values.
  if (evtx::RenderInWorkers) ctx.home = &c;
  for (int32_t offset : c.EventOffsets) {
    ctx.cur = &eventArena;
    ctx.depth = 0;
    evtx::Event e = c.ParseEvent(offset);
    auto [map, err] = e.SableMap(c, ctx);
    eventArena.Reset();
    if (!map || err) continue;
    evtx::AppendJSON(out, *map);
    out += '\n';
    ++totals.records;
  }
  totals.bytes += static_cast<int64_t>(data.size());
}

void RunDecode(benchmark::State& state, const std::vector<Bytes>& chunks) {
  logging::SetLogLevel(logging::LCritical);
  evtx::Arena eventArena(16384);
  std::string out;
  Totals totals;
  for (auto _ : state) {
    for (const Bytes& chunk : chunks) {
      out.clear();
      DecodeChunk(chunk, eventArena, out, totals);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(totals.records), benchmark::Counter::kIsRate);
  state.counters["records/chunk"] =
      static_cast<double>(totals.records) / static_cast<double>(state.iterations() * chunks.size());
  state.SetBytesProcessed(totals.bytes);
}

void BM_DecodeSystemSample(benchmark::State& state) {
  static const std::vector<Bytes> chunks = FileChunks(std::string(EVTX_SAMPLES_DIR) + "/System.evtx");
  if (chunks.empty()) {
    state.SkipWithError("System.evtx not found in " EVTX_SAMPLES_DIR);
    return;
  }
  RunDecode(state, chunks);
}
BENCHMARK(BM_DecodeSystemSample)->Unit(benchmark::kMillisecond);

// The form of the text, as the argument of the Render benchmarks.
const char* FormName(int64_t form) {
  switch (static_cast<evtx::EventForm>(form)) {
    case evtx::EventForm::JSON: return "json";
    case evtx::EventForm::XML: return "xml";
    case evtx::EventForm::XMLLine: return "xmlline";
    case evtx::EventForm::CSV: return "csv";
  }
  return "?";
}

// Chunks decoded as the programs' chunk workers do, in the form of the
// benchmark's argument.
void RunRender(benchmark::State& state, const std::vector<Bytes>& chunks) {
  const bool render = evtx::RenderInWorkers;
  const evtx::EventForm form = evtx::WorkerForm;
  evtx::RenderInWorkers = true;
  evtx::WorkerForm = static_cast<evtx::EventForm>(state.range(0));
  // quarry's columns, without -source.
  if (evtx::WorkerForm == evtx::EventForm::CSV) quarry::ChooseCSVColumns(quarry::Settings{});
  state.SetLabel(FormName(state.range(0)));
  RunDecode(state, chunks);
  evtx::RenderInWorkers = render;
  evtx::WorkerForm = form;
}

constexpr int64_t kForms[] = {static_cast<int64_t>(evtx::EventForm::JSON), static_cast<int64_t>(evtx::EventForm::XML),
                              static_cast<int64_t>(evtx::EventForm::XMLLine), static_cast<int64_t>(evtx::EventForm::CSV)};

void BM_RenderSystemSample(benchmark::State& state) {
  static const std::vector<Bytes> chunks = FileChunks(std::string(EVTX_SAMPLES_DIR) + "/System.evtx");
  if (chunks.empty()) {
    state.SkipWithError("System.evtx not found in " EVTX_SAMPLES_DIR);
    return;
  }
  RunRender(state, chunks);
}
BENCHMARK(BM_RenderSystemSample)->ArgsProduct({{std::begin(kForms), std::end(kForms)}})->Unit(benchmark::kMillisecond);

#ifdef DECODE_BENCH_WRITER
// Usual events of a few shapes, as many chunks as they fill.
std::vector<Bytes> WriterChunks() {
  using namespace evtxwriter;
  std::vector<EventSpec> events;
  for (int i = 0; i < 2000; ++i) {
    EventSpec e;
    e.eventId = static_cast<uint16_t>(4624 + i % 7);
    e.providerGuid = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
    e.userSid = Sid::mustParse("S-1-5-18");
    e.computer = "WKS-" + std::to_string(i % 13);
    switch (i % 3) {
      case 0:
        e.data = {{"SubjectUserSid", Value::sid(Sid::mustParse("S-1-5-21-1-2-3-1001"))},
                  {"TargetUserName", Value::string("user" + std::to_string(i))},
                  {"LogonType", Value::uint32(3)},
                  {"LogonGuid", Value::guid(Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D"))}};
        break;
      case 1:
        e.qualifiers = 16384;
        e.data = {{"", Value::string("param one")},
                  {"", Value::string("param two")},
                  {"", Value::binary({1, 2, 3, 4}), "Binary"}};
        break;
      case 2:
        e.userData = UserData{"Root", "urn:bench", {{"A", Value::string("alpha")}, {"B", Value::uint64(i)}}};
        break;
    }
    events.push_back(e);
  }
  std::vector<Bytes> out;
  for (const auto& c : writeEventChunks(events).chunks) out.push_back(c.build());
  return out;
}

void BM_DecodeWriterChunks(benchmark::State& state) {
  static const std::vector<Bytes> chunks = WriterChunks();
  RunDecode(state, chunks);
}
BENCHMARK(BM_DecodeWriterChunks)->Unit(benchmark::kMillisecond);

void BM_RenderWriterChunks(benchmark::State& state) {
  static const std::vector<Bytes> chunks = WriterChunks();
  RunRender(state, chunks);
}
BENCHMARK(BM_RenderWriterChunks)->ArgsProduct({{std::begin(kForms), std::end(kForms)}})->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
