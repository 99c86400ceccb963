// The selection of events by their identifiers (-id, -xid, -rid), applied
// by the chunk workers before an event's JSON form is made.
#pragma once

#include "evtx/core/settings.h"
#include "tools/quarry/id_ranges.h"

namespace quarry {

class EventFilter final : public evtx::EventSelection {
 public:
  // Lists not given select everything; the lists must outlive the filter.
  EventFilter(const IdRanges& eventIDs, const IdRanges& notEventIDs, const IdRanges& recordIDs)
      : eventIDs_(eventIDs), notEventIDs_(notEventIDs), recordIDs_(recordIDs) {}

  // Whether any list was given.
  bool Selects() const { return eventIDs_.given() || notEventIDs_.given() || recordIDs_.given(); }

  bool UsesEventID() const override { return eventIDs_.given() || notEventIDs_.given(); }
  bool UsesRecordID() const override { return recordIDs_.given(); }
  bool Keeps(int64_t eventID, int64_t recordID) const override {
    if (eventIDs_.given() && !eventIDs_.Contains(eventID)) return false;
    if (notEventIDs_.given() && notEventIDs_.Contains(eventID)) return false;
    return !recordIDs_.given() || recordIDs_.Contains(recordID);
  }

 private:
  const IdRanges& eventIDs_;
  const IdRanges& notEventIDs_;
  const IdRanges& recordIDs_;
};

}  // namespace quarry
