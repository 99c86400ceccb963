#include "detect/logsource/logsource_map.h"
#include "log/log.h"

// The bytes of logsources.yml, made into a source file by the build
// (embed_file.cmake) so that a change of the file rebuilds the library.
extern const char kBuiltinLogSources[];
extern const size_t kBuiltinLogSourcesSize;

namespace detect {

const LogSourceMap& LogSourceMap::Builtin() {
  static const LogSourceMap map = [] {
    LogSourceMap parsed;
    // The file is tested to parse; should it not, rules find no log sources
    // and say so, rather than the program stopping.
    if (auto err = Parse(std::string_view(kBuiltinLogSources, kBuiltinLogSourcesSize), "logsources.yml (built in)",
                         &parsed)) {
      LogError(err);
    }
    return parsed;
  }();
  return map;
}

}  // namespace detect
