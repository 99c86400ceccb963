// Small event maps holding what vigil reads of an event: the identifiers
// and the creation time, at the paths where its log line and statistics
// look for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "evtx/map/sable.h"

namespace vigiltest {

inline evtx::SableMapPtr SystemEventMap(int64_t eventId, int64_t recordId, int64_t createdUnix) {
  auto created = std::make_unique<evtx::SableMap>();
  created->Set("SystemTime", evtx::UTCTime{createdUnix, 0});
  auto system = std::make_unique<evtx::SableMap>();
  system->Set("EventID", std::to_string(eventId));
  system->Set("EventRecordID", std::to_string(recordId));
  system->Set("TimeCreated", std::move(created));
  auto event = std::make_unique<evtx::SableMap>();
  event->Set("System", std::move(system));
  auto root = std::make_unique<evtx::SableMap>();
  root->Set("Event", std::move(event));
  return root;
}

}  // namespace vigiltest
