#include "tools/quarry/outputs.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "log/log.h"
#include "tools/quarry/collectors.h"
#include "tools/quarry/settings.h"

namespace quarry {

bool KnownOutputType(const std::string& type) {
  return type.empty() || type == "tcp" || type == "http" || type == "kafka";
}

std::unique_ptr<output::Output> BuildOutput() {
  if (settings.outType.empty()) return nullptr;
  // Loaded once, for the rest of the run.
  static NewCollectorFn newCollector = [] {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    path = path.substr(0, path.find_last_of('/') + 1) + kCollectorsModule;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module != nullptr ? ::dlsym(module, kNewCollectorSymbol) : nullptr;
    if (entry == nullptr) {
      const char* why = ::dlerror();
      LogErrorAndExit(errors::Error::New("Can't load the collectors module " + path + ": " + (why ? why : "no entry")));
    }
    return reinterpret_cast<NewCollectorFn>(entry);
  }();
  CollectorRequest r;
  r.type = settings.outType;
  r.http = settings.outHttp;
  r.tcp = settings.outTcp;
  r.brokers = settings.brURL;
  r.topic = settings.topic;
  r.clientID = settings.cID;
  r.tag = settings.tag;
  return std::unique_ptr<output::Output>(newCollector(r));
}

}  // namespace quarry
