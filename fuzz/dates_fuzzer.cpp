// The date forms of the -start and -stop options: any text is either read
// or refused with an error, and a text that was read gives a time whose
// text form can be made.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "args/datevar.h"
#include "dateutil/dateutil.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  dateutil::ParseResult res = dateutil::Parse(text);
  if (!res.err) (void)res.time.String();
  args::DateVar option;
  if (!option.Set(text)) (void)option.String();
  return 0;
}
