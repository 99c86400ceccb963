#include "tools/quarry/profiling.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/line_writer.h"

#ifdef QUARRY_WITH_GPERFTOOLS
#include <gperftools/heap-profiler.h>
#include <gperftools/profiler.h>
#endif

namespace quarry {

namespace {

errors::Error CreateFile(const std::string& path, int* fd) {
  *fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (*fd < 0) {
    std::string text = std::strerror(errno);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return errors::Error::New("open " + path + ": " + text);
  }
  return {};
}

}  // namespace

#ifdef QUARRY_WITH_GPERFTOOLS

errors::Error StartCPUProfile(const std::string& path) {
  int fd;
  if (errors::Error err = CreateFile(path, &fd)) return err;
  ::close(fd);
  if (!ProfilerStart(path.c_str())) return errors::Error::New("cpu profiling could not start for " + path);
  return {};
}

void StopCPUProfile() {
  ProfilerFlush();
  ProfilerStop();
}

namespace {
std::string heapPrefix;
}

void StartHeapProfile() {
  char dir[] = "/tmp/quarry-heap-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  heapPrefix = std::string(dir) + "/heap";
  HeapProfilerStart(heapPrefix.c_str());
}

errors::Error WriteHeapProfile(const std::string& path) {
  int fd;
  if (errors::Error err = CreateFile(path, &fd)) return err;
  if (IsHeapProfilerRunning()) {
    char* profile = GetHeapProfile();
    if (profile != nullptr) {
      tools::WriteAll(fd, profile);
      std::free(profile);
    }
    HeapProfilerStop();
  }
  ::close(fd);
  if (!heapPrefix.empty()) {
    // Interim dumps the profiler may have written.
    std::string dir = heapPrefix.substr(0, heapPrefix.rfind('/'));
    for (int i = 1; i < 10000; ++i) {
      char name[64];
      std::snprintf(name, sizeof(name), ".%04d.heap", i);
      if (::unlink((heapPrefix + name).c_str()) != 0) break;
    }
    ::rmdir(dir.c_str());
  }
  return {};
}

#else

errors::Error StartCPUProfile(const std::string& path) {
  int fd;
  if (errors::Error err = CreateFile(path, &fd)) return err;
  ::close(fd);
  return errors::Error::New("cpu profiling is not available in this build");
}
void StopCPUProfile() {}
void StartHeapProfile() {}
errors::Error WriteHeapProfile(const std::string& path) {
  int fd;
  if (errors::Error err = CreateFile(path, &fd)) return err;
  ::close(fd);
  return {};
}

#endif

}  // namespace quarry
