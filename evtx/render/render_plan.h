// Render plans: the text of a template's events (their JSON form, their XML
// document or their CSV row, as the program chose), worked out once per definition
// and per kind of substitution values, so that an event costs only the
// rendering of its values. The key order, the escaped keys, the markup and
// every text that comes from the definition itself are fixed by the
// definition; what varies is written between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datastructs/default_init_allocator.h"
#include "evtx/binxml/binxml.h"
#include "evtx/map/leaf_values.h"
#include "evtx/map/sable.h"
#include "evtx/render/convert.h"
#include "evtx/render/value_text_bytes.h"
#include "evtx/render/value_xml.h"

namespace evtx {

struct ChunkRendering;

// Every decoding thread reads its plans event after event while the counts
// that hold them (kept just before the plan by make_shared) and hunting's
// note are written by whichever thread starts a chunk: the plan begins a
// cache line of its own and the note takes one, so those writes do not
// take the lines the readers need from them.
struct alignas(64) RenderPlan {
  // False: such events take the general conversion.
  bool usable = false;
  // The text in pieces: `textBytes` of fixed text (taken in order from
  // `text`), then, unless `value` is -1, that substitution value. In JSON
  // inside a JSON string (`inText`) or as a JSON value of its own; in XML
  // at its `place`, and when it is all of its element's content with
  // `repeatBytes` of `repeats` from `repeatAt` to write between the items
  // of a list (see PutValueXML). Values are numbered over the event's
  // instances as in the event's walk (see render_plan.cpp).
  struct Piece {
    uint32_t textBytes = 0;
    int32_t value = -1;
    bool inText = false;
    XMLPlace place = XMLPlace::Content;
    uint32_t repeatAt = 0;
    uint32_t repeatBytes = 0;
  };
  std::string text;
  std::vector<Piece> pieces;
  std::string repeats;
  // In CSV the pieces in fields, in order: each field its count of pieces,
  // and whether its fixed text alone makes it need quotes (see
  // PutPlannedCSV).
  struct CSVField {
    uint32_t pieces = 0;
    bool quoted = false;
  };
  std::vector<CSVField> csvFields;
  // `text` ends with kFixedSlackBytes beyond the last piece, so that the
  // fixed text is copied in whole blocks of that size.
  static constexpr size_t kFixedSlackBytes = 32;
  // The budget an event takes, apart from the values' sizes.
  PlaceholderRun cost;
  // What stands at the known paths, placeholders included, or the index of
  // the key that does not resolve.
  struct Known {
    bool found = false;
    size_t failedAt = 0;
    SableElement value;
    // When the element is one value and nothing else: its place in
    // knownValues.
    int32_t single = -1;
  };
  Known known[kKnownPaths];
  // The values the known elements stand for, ascending.
  std::vector<int32_t> knownValues;
  // A word a consumer of the plan's events may keep about its fixed text,
  // the same for all of them (hunting keeps there whether its last search
  // found anything in it). Any thread may read and write it.
  alignas(64) mutable std::atomic<uint64_t> fixedNote{0};
  char afterFixedNote[64 - sizeof(std::atomic<uint64_t>)] = {};
  // In JSON, whether every value stands alone in the text (a JSON value of
  // its own, or all of its JSON string).
  bool valuesAlone = false;
  // In CSV, the JSON form's text in pieces as `text` and `pieces` hold it
  // in JSON (without slack), where every value stands alone in it: what a
  // search of the events' JSON form needs (see
  // EventOnDemand::WriteValueTexts). Empty otherwise.
  std::string jsonText;
  std::vector<Piece> jsonPieces;
  // The map of the plan's events with their values as placeholders (keys
  // all fixed): with an event's values (EventOnDemand::PlannedMap) it reads
  // as the event's own map.
  SableMapPtr map;
};

// An event's walk: per instance its definition, value count and values'
// categories (the shape that selects a plan), and the values in order.
// Sized for every event and filled at once, so not zero-filled.
// The shape holds per instance kShapeHeadBytes (the definition's address,
// then the value count as 32 bits) and a byte per value.
using WalkShape = std::vector<uint8_t, datastructs::DefaultInitAllocator<uint8_t>>;
inline constexpr size_t kShapeHeadBytes = sizeof(uintptr_t) + 4;
using WalkValues = std::vector<const Element*, datastructs::DefaultInitAllocator<const Element*>>;

// One of the plans a chunk made for a definition: the shape of the events
// it serves (per instance of the walk its definition, value count and
// values' categories).
struct PlanEntry {
  WalkShape shape;
  std::shared_ptr<const RenderPlan> plan;
  PlanEntry* next = nullptr;
};

// A chunk's event as the workers deliver it when maps are rendered in them:
// through the plan where it serves, else the general conversion's map with
// its text (JSON, or the XML document headed by `recordID`). None as for
// FragmentSableMap.
SableMapPtr RenderedSableMap(const Fragment& f, ChunkRendering& chunk, int64_t recordID);

// Whether Selection (which must be set) keeps the event of a map.
bool SelectionKeeps(const SableMap& m);

// The text of RenderedSableMap's map without making the map, taking the
// same budget: written into `room` from `*used` on, `room` being a text
// whose whole size is room made for writers (json::JsonOut::Kept), and
// `*used` moved past it. False, nothing written, where that gives no map.
bool WriteRenderedText(const Fragment& f, ChunkRendering& chunk, int64_t recordID, std::string& room, size_t* used);

// An event whose text is made only when its consumer asks for it, after
// looking at its channel, event id and map (hunting with rules, where most
// events are never printed). What it prints, and the budget it takes, are
// those of WriteRenderedText. One at a time per thread: it uses the
// thread's walk of the event until the next Begin.
class EventOnDemand {
 public:
  // Takes the event's budget; false when WriteRenderedText would write
  // nothing (no map, or the selection leaves the event out).
  bool Begin(const Fragment& f, ChunkRendering& chunk, int64_t recordID);
  // SableMap::Channel and SableMap::EventID of the event's map, without
  // making it where a plan serves.
  std::string_view Channel();
  int64_t EventID();
  // The event's map with its entries, made when first asked for.
  const SableMap& Map();
  // Where a plan serves the event: its plan's map, whose leaves read as
  // Map()'s through `*leaves` (valid until the next Begin); none otherwise.
  const SableMap* PlannedMap(const LeafValues** leaves) const;
  // Appends the text WriteRenderedText would write.
  void AppendText(std::string& out);
  // For a search of what the event's JSON form holds, apart from the keys
  // and texts its plan fixes: writes each substitution value as the JSON
  // form writes it, each followed by a line feed (which the JSON form never
  // writes as it is), less the values of the kinds in `passedOver` (whose
  // texts the search cannot find anything in), and gives the plan's fixed
  // text and its note. The values go into `room` from its start, a text
  // whose whole size is room made for writers (json::JsonOut::Kept), so
  // that nothing is cleared for each event; `*used` tells how much was
  // written. In the CSV form too, from the JSON form's pieces its plan
  // keeps. False, nothing written, where no plan serves the event or a
  // value stands inside a text with fixed characters around it (a search
  // could then find a text across the two, which neither holds alone).
  bool WriteValueTexts(ValueKindSet passedOver, std::string& room, size_t* used, std::string_view* fixed,
                       std::atomic<uint64_t>** fixedNote);

 private:
  const Fragment* fragment_ = nullptr;
  ChunkRendering* chunk_ = nullptr;
  int64_t recordID_ = 0;
  const RenderPlan* plan_ = nullptr;  // the plan serves the event
  SableMapPtr map_;
  bool knownRead_ = false;
  std::string channel_;
  // The UTF-16 units channel_ was made of, when it was made of a text value.
  std::string channelUnits_;
  bool channelUnitsKept_ = false;
  int64_t eventID_ = 0;
  // The values of the event a plan serves, from the thread's walk.
  class PlannedLeaves final : public LeafValues {
   public:
    const SableElement& Value(const SableElement& leaf, SableElement& made) const override;
  };
  PlannedLeaves leaves_;
};

}  // namespace evtx
