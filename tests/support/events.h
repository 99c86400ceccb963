// Usual events as Windows writes them: one template per event shape, its
// definition inline in the first record of a chunk that uses it and
// referenced by the later ones.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/binxml.h"
#include "tests/support/chunk_builder.h"
#include "tests/support/file_builder.h"
#include "tests/support/types.h"
#include "tests/support/value.h"

namespace evtxwriter {

inline constexpr std::string_view kEventNamespace =
    "http://schemas.microsoft.com/win/2004/08/events/event";

// One child of EventData: <Data Name="name">value</Data>. An empty name
// leaves the Name attribute out; `element` names other children (Binary).
struct DataItem {
  std::string name;
  Value value;
  std::string element = "Data";
};

struct UserDataField {
  std::string name;
  Value value;
};

// UserData content: <root xmlns="..."><field>value</field>...</root>. It is
// stored the way Windows stores it: as an embedded Binary XML value holding a
// fragment with its own template instance.
struct UserData {
  std::string root;
  std::string xmlns;
  std::vector<UserDataField> fields;
};

struct EventSpec {
  std::string provider = "Microsoft-Windows-Security-Auditing";
  std::optional<Guid> providerGuid;  // none: a null value, Guid left out
  uint16_t eventId = 0;
  std::optional<uint16_t> qualifiers;  // none: a null value, attribute left out
  uint8_t version = 0;
  uint8_t level = 0;
  uint16_t task = 0;
  uint8_t opcode = 0;
  uint64_t keywords = 0;
  // FILETIME of TimeCreated, also the record's timestamp; default: the
  // chunk's next automatic timestamp.
  std::optional<uint64_t> timeCreated;
  // EventRecordID, also the record's id; default: the chunk's next id.
  std::optional<uint64_t> recordId;
  std::optional<Guid> activityId;
  uint32_t processId = 0;
  uint32_t threadId = 0;
  std::string channel = "Security";
  std::string computer = "WKS-01";
  std::optional<Sid> userSid;  // none: a null value, UserID left out
  std::vector<DataItem> data;  // empty: no EventData element
  std::optional<UserData> userData;
  // Instead of userData: any embedded Binary XML as the UserData value,
  // written at its own chunk offset.
  std::function<void(BinXml&)> userDataXml;
};

// Substitution indices of the System values, in value order; Data items
// follow from kFirstDataIndex on, then the UserData value.
enum SystemValueIndex : uint16_t {
  kProviderGuidIndex = 0,
  kQualifiersIndex,
  kEventIdIndex,
  kVersionIndex,
  kLevelIndex,
  kTaskIndex,
  kOpcodeIndex,
  kKeywordsIndex,
  kTimeCreatedIndex,
  kEventRecordIdIndex,
  kActivityIdIndex,
  kProcessIdIndex,
  kThreadIdIndex,
  kComputerIndex,
  kUserSidIndex,
  kFirstDataIndex,
};

// The template GUID of the event's shape: equal for events that share the
// skeleton (provider, channel, Data names and types, UserData presence).
Guid templateId(const EventSpec& event);

// Writes the event's template skeleton (what goes between the definition's
// fragment header and its end of stream).
void writeEventSkeleton(BinXml& b, const EventSpec& event);

// The event's substitution values, with the record id and time to use.
std::vector<Value> eventValues(const EventSpec& event, uint64_t recordId, uint64_t fileTime);

// Appends the event as the chunk's next record: fragment header, template
// instance (definition inline the first time the chunk sees the shape,
// referenced afterwards), values, end of stream. Returns the record offset,
// or nothing when it does not fit (the chunk is left unchanged).
std::optional<uint32_t> addEvent(ChunkBuilder& chunk, const EventSpec& event);
// Appends events in order while they fit; returns how many were written.
size_t addEvents(ChunkBuilder& chunk, std::span<const EventSpec> events);

struct EventStreamOptions {
  uint64_t firstRecordId = 1;
  uint64_t firstTimestamp = kDefaultStartTime;
  uint64_t timestampStep = kFileTimeSecond;
  // 0: fill each chunk until the next record would not fit.
  size_t maxEventsPerChunk = 0;
  NameMode nameMode = NameMode::Cache;
};

// As many chunks as the events need; ids and times continue across chunks.
// `error` is empty when every event was written.
struct EventChunks {
  std::vector<ChunkBuilder> chunks;
  std::string error;
};
EventChunks writeEventChunks(std::span<const EventSpec> events, const EventStreamOptions& options = {});

struct EventFile {
  FileBuilder file;
  std::string error;
};
EventFile writeEventFile(std::span<const EventSpec> events, const EventStreamOptions& options = {});

}  // namespace evtxwriter
