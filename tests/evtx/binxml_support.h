// Helpers shared by the Binary XML decoder tests: log capture, raw streams,
// chunks loaded from writer-made bytes, and event decoding to JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "evtx/binxml/binxml.h"
#include "evtx/core/arena.h"
#include "evtx/core/settings.h"
#include "evtx/format/chunk.h"
#include "evtx/map/sable.h"
#include "log/log.h"
#include "tests/support/evtx_writer.h"

namespace evtx::testing {

using evtxwriter::Bytes;

// Sends log output to a private file while alive, at the given level, and
// puts the standard error stream and the old level back afterwards.
class LogCapture {
 public:
  explicit LogCapture(int64_t level = logging::LInfo);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string Text() const;
  // The first line of every log entry, without its date and time
  // ("ERROR - ...", "PANIC - ...").
  std::vector<std::string> Entries() const;
  // Number of entries that contain `needle`.
  size_t Count(std::string_view needle) const;
  // Forgets what was written so far.
  void Clear();

 private:
  int fd_ = -1;
  int64_t savedLevel_;
};

// Puts the library's process-wide switches back when a test ends.
class SettingsGuard {
 public:
  SettingsGuard() : profile_(CurrentProfile()), debug_(Debug), carving_(ModeCarving) {}
  ~SettingsGuard() {
    SetProfile(profile_);
    Debug = debug_;
    ModeCarving = carving_;
  }

 private:
  Profile profile_;
  bool debug_;
  bool carving_;
};

// Sets the TZ of the process for the life of a test.
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* tz);
  ~TimeZoneGuard();

 private:
  std::optional<std::string> old_;
};

// The bytes of a builder placed at its chunk offset: zeros before it, and
// `tail` zeros after it.
Bytes Place(const evtxwriter::BinXml& b, size_t tail = 0);

// The type labels of a record list.
std::vector<std::string> Labels(const ArenaVec<const Element*>& records);

// A byte stream with its own arena: records parsed from it live as long as
// the stream.
class Stream {
 public:
  explicit Stream(Bytes data);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  encoding::MemReader& reader() { return reader_; }
  ParseContext& ctx() { return ctx_; }
  Arena& arena() { return arena_; }
  const Bytes& data() const { return data_; }
  int64_t Pos() const { return reader_.Pos(); }

  // Parse at `pos`; the reader stays where the parse left it.
  ParseResult ParseAt(int64_t pos, bool tiFlag = false, Chunk* chunk = nullptr);

 private:
  Bytes data_;
  Arena arena_;
  ParseContext ctx_;
  encoding::MemReader reader_;
};

// A chunk as the loader leaves it: header, string and template tables and
// record offsets. The table parse must succeed.
std::shared_ptr<Chunk> LoadChunk(const Bytes& data, int64_t fileOffset = 0x1000);
std::shared_ptr<Chunk> LoadChunk(const evtxwriter::ChunkBuilder& builder, int64_t fileOffset = 0x1000);

// Decodes events of one chunk with a per-event arena, as the event worker does.
class EventDecoder {
 public:
  // `likeWorker`: definitions met inside embedded values are kept by the
  // chunk for its later events, as the chunk worker has them kept.
  explicit EventDecoder(Chunk& chunk, bool likeWorker = false);

  struct Result {
    SableMapPtr map;
    errors::Error err;
    std::string json;  // empty without a map
  };
  Result Decode(int64_t recordOffset);

 private:
  Chunk& chunk_;
  Arena eventArena_;
  ParseContext ctx_;
};

// The JSON of the one event of a chunk holding `body` as its only record
// (decoded like the chunk worker when maps are rendered in the workers).
// The chunk's template table is left empty, as for a definition that the
// chunk header does not list.
EventDecoder::Result DecodeBody(const std::function<void(evtxwriter::BinXml&)>& writeBody);

// A body: fragment header, a template instance with its definition inline
// (`skeleton`), `values`, end of stream.
void TemplateBody(evtxwriter::BinXml& b, const std::function<void(evtxwriter::BinXml&)>& skeleton,
                  std::vector<evtxwriter::Value> values);

// The JSON of a template whose skeleton and values are given.
std::string TemplateJSON(const std::function<void(evtxwriter::BinXml&)>& skeleton,
                         std::vector<evtxwriter::Value> values = {});

// Bytes of a file from the shared samples, or nothing when absent.
std::optional<Bytes> ReadSample(const std::string& name);
// The chunks of an event log file's bytes (each 65536 bytes from 4096 on).
std::vector<Bytes> SplitChunks(const Bytes& file);

}  // namespace evtx::testing
