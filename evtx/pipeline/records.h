// Single records of a file looked up by identifier, for a program that
// resumes where an earlier run stopped.
#pragma once

#include <cstdint>

#include "evtx/format/file.h"
#include "evtx/map/sable.h"

namespace evtx {

// The highest record identifier among the chunks in the file's chunk slots
// (not only those its header counts); 0 when there is none.
int64_t NewestRecordId(File& file);

// The event map of the record with identifier `recordId`; null when the
// file holds no such record or it does not convert.
SableMapPtr FindRecord(File& file, int64_t recordId);

}  // namespace evtx
