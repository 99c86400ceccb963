// Pages of the heap made present at once, before they are first written.
#pragma once

#include <cstddef>

namespace evtx {

// Makes present, in one call, the pages of the free room at the top of the
// main thread's heap, `most` bytes of it at most. Each page that decoding
// touches first would otherwise trap on its own, and a trap costs far more
// (about 2.5 us on the machines measured) than the page's share of one
// call. Does nothing off the main thread, whose heap others do not take
// from, or where the system has no such call.
void MakeHeapRoomPresent(size_t most);

}  // namespace evtx
