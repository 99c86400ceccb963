#include "tools/quarry/profiling.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/line_writer.h"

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

namespace {

// The profilers' libraries are not linked in: tcmalloc's set-up alone
// would cost every start of the program more than a small file's whole
// dump. The CPU profiler is loaded when asked for; the heap profiler needs
// tcmalloc to be the allocator from the start, so the program starts again
// with tcmalloc preloaded (see StartHeapProfile).
constexpr char kProfilerLibrary[] = "libprofiler.so.0";
constexpr char kTcmallocLibrary[] = "libtcmalloc.so.4";

template <class F>
F Find(void* library, const char* name) {
  return reinterpret_cast<F>(::dlsym(library, name));
}

struct CPUProfiler {
  int (*start)(const char*) = nullptr;
  void (*flush)() = nullptr;
  void (*stop)() = nullptr;
};

const CPUProfiler& TheCPUProfiler() {
  static const CPUProfiler profiler = [] {
    CPUProfiler p;
    void* library = ::dlopen(kProfilerLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) return p;
    p.start = Find<int (*)(const char*)>(library, "ProfilerStart");
    p.flush = Find<void (*)()>(library, "ProfilerFlush");
    p.stop = Find<void (*)()>(library, "ProfilerStop");
    if (p.flush == nullptr || p.stop == nullptr) p.start = nullptr;
    return p;
  }();
  return profiler;
}

// The heap profiler of the allocator in use, if that is tcmalloc.
struct HeapProfiler {
  void (*start)(const char*) = nullptr;
  int (*running)() = nullptr;
  char* (*profile)() = nullptr;
  void (*stop)() = nullptr;
};

HeapProfiler TheHeapProfiler() {
  HeapProfiler p;
  p.start = Find<void (*)(const char*)>(RTLD_DEFAULT, "HeapProfilerStart");
  p.running = Find<int (*)()>(RTLD_DEFAULT, "IsHeapProfilerRunning");
  p.profile = Find<char* (*)()>(RTLD_DEFAULT, "GetHeapProfile");
  p.stop = Find<void (*)()>(RTLD_DEFAULT, "HeapProfilerStop");
  if (p.running == nullptr || p.profile == nullptr || p.stop == nullptr) p.start = nullptr;
  return p;
}

}  // namespace

errors::Error StartCPUProfile(const std::string& path) {
  int fd;
  if (errors::Error err = CreateFile(path, &fd)) return err;
  ::close(fd);
  const CPUProfiler& profiler = TheCPUProfiler();
  if (profiler.start == nullptr || !profiler.start(path.c_str())) {
    return errors::Error::New("cpu profiling could not start for " + path);
  }
  return {};
}

void StopCPUProfile() {
  const CPUProfiler& profiler = TheCPUProfiler();
  if (profiler.start == nullptr) return;
  profiler.flush();
  profiler.stop();
}

namespace {
std::string heapPrefix;
}

void StartHeapProfile(char** argv) {
  HeapProfiler profiler = TheHeapProfiler();
  const char* preloaded = std::getenv("LD_PRELOAD");
  if (profiler.start == nullptr && (preloaded == nullptr || std::strcmp(preloaded, kTcmallocLibrary) != 0)) {
    // Nothing has been written or started yet: the same command again,
    // with tcmalloc as the allocator. Should that fail, the run goes on
    // without a heap profile.
    ::setenv("LD_PRELOAD", kTcmallocLibrary, 1);
    ::execv("/proc/self/exe", argv);
    ::unsetenv("LD_PRELOAD");
    return;
  }
  // Not handed down to anything the program might start.
  if (preloaded != nullptr && std::strcmp(preloaded, kTcmallocLibrary) == 0) ::unsetenv("LD_PRELOAD");
  if (profiler.start == nullptr) return;
  char dir[] = "/tmp/quarry-heap-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  heapPrefix = std::string(dir) + "/heap";
  profiler.start(heapPrefix.c_str());
}

errors::Error WriteHeapProfile(const std::string& path) {
  int fd;
  if (errors::Error err = CreateFile(path, &fd)) return err;
  HeapProfiler profiler = TheHeapProfiler();
  if (profiler.start != nullptr && profiler.running()) {
    char* profile = profiler.profile();
    if (profile != nullptr) {
      tools::WriteAll(fd, profile);
      std::free(profile);
    }
    profiler.stop();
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
void StartHeapProfile(char** argv) {}
errors::Error WriteHeapProfile(const std::string& path) {
  int fd;
  if (errors::Error err = CreateFile(path, &fd)) return err;
  ::close(fd);
  return {};
}

#endif

}  // namespace quarry
