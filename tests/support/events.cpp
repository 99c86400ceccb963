/*
 * Turns event descriptions into records, chunks and files. Each event is split into a skeleton,
 * the XML shape with numbered substitutions, and a list of values that fills those numbers.
 * Hashing the skeleton gives the template id, so events of one shape share a definition within a
 * chunk. Records are built against the chunk's name and template caches, and the stream writer
 * opens a new chunk when one is full, carrying record id and time on. Skeleton and values have to
 * change together, because only their positions link them.
 */
#include "tests/support/events.h"

namespace evtxwriter {
namespace {

// A stable GUID from bytes: two FNV-1a passes with different seeds, marked
// as a version 4, variant 1 GUID so it looks like any other.
Guid guidFromBytes(std::span<const uint8_t> data) {
  auto fnv = [&](uint64_t h) {
    for (uint8_t b : data) {
      h ^= b;
      h *= 0x100000001B3ULL;
    }
    return h;
  };
  const uint64_t a = fnv(0xCBF29CE484222325ULL);
  const uint64_t b = fnv(0x84222325CBF29CE4ULL);
  Guid g;
  for (int i = 0; i < 8; ++i) {
    g.bytes[i] = static_cast<uint8_t>(a >> (8 * i));
    g.bytes[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  // The GUID's third group is stored low byte first, so the version nibble sits in byte 7: 0xAB
  // becomes 0x4B. Byte 8 keeps its six low hash bits below the variant: 0xFF becomes 0xBF.
  g.bytes[7] = static_cast<uint8_t>((g.bytes[7] & 0x0F) | 0x40);
  g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3F) | 0x80);
  return g;
}

bool hasUserData(const EventSpec& e) { return e.userData.has_value() || static_cast<bool>(e.userDataXml); }

uint16_t userDataIndex(const EventSpec& e) {
  // Follows the last Data item: with two items at 15 and 16, UserData is 17. eventValues has to
  // push it in that same place.
  return static_cast<uint16_t>(kFirstDataIndex + e.data.size());
}

// <name>%index</name>; the element depends on its one value.
void valueElement(BinXml& b, std::string_view name, uint16_t index, uint8_t type) {
  b.openElement(name, index).closeStart().optionalSubstitution(index, type).endElement();
}

void userDataSkeleton(BinXml& b, const UserData& u) {
  b.openElement(u.root);
  if (!u.xmlns.empty()) b.attribute("xmlns").text(u.xmlns);
  b.closeStart();
  for (size_t i = 0; i < u.fields.size(); ++i) {
    // Indices restart at 0 because the embedded fragment has its own template instance and value
    // list, separate from the event's.
    valueElement(b, u.fields[i].name, static_cast<uint16_t>(i), u.fields[i].value.type);
  }
  b.endElement();
}

Guid userDataTemplateId(const UserData& u) {
  // Uses a scratch builder at base 0 instead of the chunk's, so the hashed bytes do not vary with
  // the place in the chunk. Field values are not part of them, only names, xmlns and value types.
  BinXml key(0);
  key.setDependencyIds(true);
  userDataSkeleton(key, u);
  return guidFromBytes(key.bytes());
}

// The UserData value: a fragment holding a template instance with its
// definition inline, and that instance's values.
Value userDataValue(const EventSpec& e) {
  // userDataXml wins when both are set. Callers check hasUserData first, since the next step
  // dereferences userData.
  if (e.userDataXml) return Value::binXmlAt(e.userDataXml);
  const UserData u = *e.userData;
  // The lambda owns a copy of the fields, because the returned Value can outlive the event it was
  // made from.
  return Value::binXmlAt([u](BinXml& b) {
    b.fragmentHeader();
    b.templateInstance(userDataTemplateId(u), [&u](BinXml& d) { userDataSkeleton(d, u); });
    std::vector<Value> values;
    values.reserve(u.fields.size());
    for (const auto& f : u.fields) values.push_back(f.value);
    b.instanceData(values);
    b.endOfStream();
  });
}

ChunkBuilder freshChunk(const EventStreamOptions& options, uint64_t nextId, uint64_t nextTime) {
  ChunkBuilder c;
  c.setNameMode(options.nameMode).setNextRecordId(nextId).setNextTimestamp(nextTime);
  c.setTimestampStep(options.timestampStep);
  return c;
}

}  // namespace

void writeEventSkeleton(BinXml& b, const EventSpec& e) {
  constexpr uint16_t kNone = BinXml::kNoDependency;
  b.openElement("Event").attribute("xmlns").text(kEventNamespace).closeStart();

  b.openElement("System").closeStart();
  b.openElement("Provider")
      .attribute("Name")
      .text(e.provider)
      .attribute("Guid")
      .optionalSubstitution(kProviderGuidIndex, GuidType)
      .closeEmpty();
  b.openElement("EventID", kEventIdIndex)
      .attribute("Qualifiers")
      .optionalSubstitution(kQualifiersIndex, UInt16Type)
      .closeStart()
      .optionalSubstitution(kEventIdIndex, UInt16Type)
      .endElement();
  valueElement(b, "Version", kVersionIndex, UInt8Type);
  valueElement(b, "Level", kLevelIndex, UInt8Type);
  valueElement(b, "Task", kTaskIndex, UInt16Type);
  valueElement(b, "Opcode", kOpcodeIndex, UInt8Type);
  valueElement(b, "Keywords", kKeywordsIndex, HexInt64Type);
  b.openElement("TimeCreated", kNone)
      .attribute("SystemTime")
      .optionalSubstitution(kTimeCreatedIndex, FileTimeType)
      .closeEmpty();
  valueElement(b, "EventRecordID", kEventRecordIdIndex, UInt64Type);
  // Names no value the element depends on, unlike Version or Level: a null activityId concerns the
  // ActivityID attribute, not Correlation itself.
  b.openElement("Correlation", kNone)
      .attribute("ActivityID")
      .optionalSubstitution(kActivityIdIndex, GuidType)
      .closeEmpty();
  b.openElement("Execution", kNone)
      .attribute("ProcessID")
      .optionalSubstitution(kProcessIdIndex, UInt32Type)
      .attribute("ThreadID")
      .optionalSubstitution(kThreadIdIndex, UInt32Type)
      .closeEmpty();
  b.openElement("Channel", kNone).closeStart().text(e.channel).endElement();
  valueElement(b, "Computer", kComputerIndex, StringType);
  b.openElement("Security", kNone)
      .attribute("UserID")
      .optionalSubstitution(kUserSidIndex, SidType)
      .closeEmpty();
  b.endElement();  // System

  if (!e.data.empty()) {
    b.openElement("EventData").closeStart();
    for (size_t i = 0; i < e.data.size(); ++i) {
      const DataItem& item = e.data[i];
      // Has to equal the item's position in eventValues: the first item gets 15, right after the
      // user SID at 14.
      const auto index = static_cast<uint16_t>(kFirstDataIndex + i);
      b.openElement(item.element, index);
      if (!item.name.empty()) b.attribute("Name").text(item.name);
      b.closeStart().optionalSubstitution(index, item.value.type).endElement();
    }
    b.endElement();
  }
  if (hasUserData(e)) valueElement(b, "UserData", userDataIndex(e), BinXmlType);
  b.endElement();  // Event
}

Guid templateId(const EventSpec& event) {
  // Whatever writeEventSkeleton emits as text, such as provider and channel, separates ids.
  // Computer, process id and the like are substitutions, so events that differ only there share a
  // template.
  BinXml key(0);
  key.setDependencyIds(true);
  writeEventSkeleton(key, event);
  return guidFromBytes(key.bytes());
}

std::vector<Value> eventValues(const EventSpec& e, uint64_t recordId, uint64_t fileTime) {
  std::vector<Value> v;
  // Pushes follow SystemValueIndex exactly. An absent optional still pushes a null: without the
  // one for qualifiers, the event id would land at index 1 instead of 2 and every later value
  // would shift.
  v.reserve(kFirstDataIndex + e.data.size() + 1);
  v.push_back(e.providerGuid ? Value::guid(*e.providerGuid) : Value::null());
  v.push_back(e.qualifiers ? Value::uint16(*e.qualifiers) : Value::null());
  v.push_back(Value::uint16(e.eventId));
  v.push_back(Value::uint8(e.version));
  v.push_back(Value::uint8(e.level));
  v.push_back(Value::uint16(e.task));
  v.push_back(Value::uint8(e.opcode));
  v.push_back(Value::hexInt64(e.keywords));
  v.push_back(Value::fileTime(fileTime));
  v.push_back(Value::uint64(recordId));
  v.push_back(e.activityId ? Value::guid(*e.activityId) : Value::null());
  v.push_back(Value::uint32(e.processId));
  v.push_back(Value::uint32(e.threadId));
  v.push_back(Value::string(e.computer));
  v.push_back(e.userSid ? Value::sid(*e.userSid) : Value::null());
  for (const auto& item : e.data) v.push_back(item.value);
  if (hasUserData(e)) v.push_back(userDataValue(e));
  return v;
}

std::optional<uint32_t> addEvent(ChunkBuilder& chunk, const EventSpec& event) {
  // Building the body records names and definitions in the chunk's caches;
  // they are put back if the record turns out not to fit.
  const NameCache savedNames = chunk.names();
  const TemplateCache savedTemplates = chunk.templates();

  // Resolved once and used both in the XML values and in the record header, so EventRecordID and
  // TimeCreated agree with the record.
  const uint64_t id = event.recordId.value_or(chunk.nextRecordId());
  const uint64_t time = event.timeCreated.value_or(chunk.nextTimestamp());
  BinXml body = chunk.newBody();
  body.fragmentHeader();
  body.templateInstanceCached(templateId(event), [&event](BinXml& b) { writeEventSkeleton(b, event); });
  body.instanceData(eventValues(event, id, time));
  body.endOfStream();

  RecordOptions options;
  options.recordId = id;
  options.timestamp = time;
  auto at = chunk.addRecord(body, options);
  if (!at) {
    // The caches now hold offsets inside a body that was not stored. Kept, they would make a later
    // event refer to a name or definition that is not in the chunk.
    chunk.names() = savedNames;
    chunk.templates() = savedTemplates;
  }
  return at;
}

// Stops at the first event that does not fit, even if a later one is smaller, so the result is
// also the index of the event to continue with.
size_t addEvents(ChunkBuilder& chunk, std::span<const EventSpec> events) {
  size_t n = 0;
  while (n < events.size() && addEvent(chunk, events[n])) ++n;
  return n;
}

EventChunks writeEventChunks(std::span<const EventSpec> events, const EventStreamOptions& options) {
  EventChunks out;
  ChunkBuilder current = freshChunk(options, options.firstRecordId, options.firstTimestamp);
  size_t inChunk = 0;
  auto nextChunk = [&] {
    // Both counters are read before the move, since `current` is replaced and the next chunk has
    // to continue from them.
    const uint64_t id = current.nextRecordId();
    const uint64_t time = current.nextTimestamp();
    out.chunks.push_back(std::move(current));
    current = freshChunk(options, id, time);
    inChunk = 0;
  };
  for (size_t i = 0; i < events.size(); ++i) {
    // With a limit of 10 and 20 events, this closes the first chunk at i = 10; the second is
    // pushed after the loop. Closing only when another event is waiting avoids an empty last
    // chunk.
    if (options.maxEventsPerChunk != 0 && inChunk == options.maxEventsPerChunk) nextChunk();
    if (!addEvent(current, events[i])) {
      // Retries once, in a fresh chunk. If the chunk was already empty, a new one would offer no
      // more room, so the event is reported and the later ones are not tried.
      if (inChunk != 0) {
        nextChunk();
        if (addEvent(current, events[i])) {
          ++inChunk;
          continue;
        }
      }
      out.error = "event " + std::to_string(i) + " does not fit in an empty chunk";
      break;
    }
    ++inChunk;
  }
  // No events, or a first event that is too large, still gives one empty chunk. After a later
  // failure the empty retry chunk is dropped and the full ones before it are kept.
  if (inChunk != 0 || out.chunks.empty()) out.chunks.push_back(std::move(current));
  return out;
}

EventFile writeEventFile(std::span<const EventSpec> events, const EventStreamOptions& options) {
  EventChunks chunks = writeEventChunks(events, options);
  EventFile out;
  for (const auto& c : chunks.chunks) out.file.addChunk(c);
  // On an error the file still holds the events written before the failing one, so callers have to
  // check `error` to notice a short file.
  out.error = std::move(chunks.error);
  return out;
}

}  // namespace evtxwriter
