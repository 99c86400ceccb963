// Carving raw data: the dump tool's carving of one path (signature scan,
// each chunk loaded with fetchChunkFromReader, its events printed), and the
// signature scanner alone with a small read size, whose offsets must be
// exactly those of a plain search of the whole input.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "evtx/core/settings.h"
#include "fuzz/support.h"
#include "tools/common/line_writer.h"
#include "tools/quarry/carve.h"
#include "tools/quarry/printer.h"
#include "tools/quarry/scanner.h"

namespace {

int gDevNull = -1;

std::vector<int64_t> PlainSearch(const uint8_t* data, size_t size) {
  std::vector<int64_t> found;
  const auto& sig = quarry::chunkHeaderRE;
  size_t from = 0;
  while (from + sig.size() <= size) {
    const void* hit = ::memmem(data + from, size - from, sig.data(), sig.size());
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    found.push_back(static_cast<int64_t>(at));
    from = at + sig.size();
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::QuietLogs();
  evtx::ModeCarving = true;  // as the dump tool sets it before carving
  gDevNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (gDevNull < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::AwaitLibraryThreads await;
  fuzzing::MemFile input(data, size);
  if (!input.ok()) return 0;

  {
    tools::LineWriter out(gDevNull);
    quarry::Printer printer(out);
    quarry::carveFile(input.path(), 0, 0, printer);
  }

  // About eight reads, their ends moved around by the input's size, cut
  // signatures at every possible place over the runs.
  const int fd = ::open(input.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  quarry::SignatureScanner scanner(fd, size / 8 + size % 13 + 1);
  std::vector<int64_t> scanned;
  while (auto offset = scanner.Next()) scanned.push_back(*offset);
  ::close(fd);
  if (scanned != PlainSearch(data, size)) std::abort();
  return 0;
}
