// Linked into every test program that runs quarry or vigil with rules: the
// program (and what it starts) gets a fresh, empty cache folder of its own,
// removed at exit, so that no test reads or writes the rule cache of the
// user's home, nor one another's.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct PrivateCacheHome {
  std::string path;
  PrivateCacheHome() {
    char tmpl[] = "/tmp/quarry-test-cache-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    path.assign(tmpl, sizeof tmpl - 1);
    setenv("XDG_CACHE_HOME", path.c_str(), 1);
  }
  ~PrivateCacheHome() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const PrivateCacheHome home;

}  // namespace
