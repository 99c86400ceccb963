#include "tools/quarry/outputs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/log.h"
#include "tools/quarry/collectors.h"
#include "tools/quarry/settings.h"

namespace quarry {

namespace {

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A file holding the module's bytes: an anonymous in-memory file, or where
// that is not allowed an unlinked temporary file. -1 with the cause on
// failure.
int ModuleFile(std::string* why) {
  const unsigned char* bytes = quarry_collectors_image;
  const size_t size = static_cast<size_t>(quarry_collectors_image_end - quarry_collectors_image);
  // Kernels that tell executable memory files apart want MFD_EXEC; older
  // ones refuse the flag.
  int fd = memfd_create("quarry_collectors.so", MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create("quarry_collectors.so", MFD_CLOEXEC);
  if (fd >= 0 && WriteAll(fd, bytes, size)) return fd;
  if (fd >= 0) close(fd);
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quarry_collectors.XXXXXX";
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot make a file for it: ") + std::strerror(errno);
    return -1;
  }
  unlink(path.c_str());
  if (!WriteAll(fd, bytes, size)) {
    *why = std::string("cannot write it: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Loads the module from the program's own bytes, once for the run.
NewCollectorFn LoadCollectors() {
  std::string why;
  const int fd = ModuleFile(&why);
  if (fd >= 0) {
    // The descriptor stays open: the loader may look at the file again.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module != nullptr ? dlsym(module, kNewCollectorSymbol) : nullptr;
    if (entry != nullptr) return reinterpret_cast<NewCollectorFn>(entry);
    const char* error = dlerror();
    why = error != nullptr ? error : "no entry point";
  }
  LogErrorAndExit(errors::Error::New("Can't load the collectors module: " + why));
}

}  // namespace

bool KnownOutputType(const std::string& type) {
  return type.empty() || type == "tcp" || type == "http" || type == "kafka";
}

std::unique_ptr<output::Output> BuildOutput() {
  if (settings.forward.type.empty()) return nullptr;
  static NewCollectorFn newCollector = LoadCollectors();
  return std::unique_ptr<output::Output>(newCollector(settings.forward.ToDestination()));
}

int FinishOutput(output::Output& out) {
  const output::Tally t = out.Close(output::Output::Clock::time_point::max());
  Infof("{}", output::TallyText(t));
  return t.lost > 0 ? 1 : 0;
}

}  // namespace quarry
