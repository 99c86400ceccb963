#include "evtx/core/heap_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace evtx {

void MakeHeapRoomPresent(size_t most) {
#if defined(MADV_POPULATE_WRITE) && defined(__GLIBC__)
  if (most == 0 || gettid() != getpid()) return;
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  // The room at the top: what the allocator could give back to the system.
  const size_t room = mallinfo2().keepcost;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (end == static_cast<uintptr_t>(-1) || room == 0 || room > end || page == 0) return;
  const uintptr_t from = (end - room + page - 1) & ~(page - 1);
  if (from >= end) return;
  const size_t bytes = std::min(static_cast<size_t>(end - from), most);
  // Advice only: where it fails, the pages come as they are touched.
  ::madvise(reinterpret_cast<void*>(from), bytes, MADV_POPULATE_WRITE);
#else
  (void)most;
#endif
}

}  // namespace evtx
