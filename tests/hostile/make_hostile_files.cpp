// Writes every hostile file into a folder, for the memory bound benchmark.
// usage: make_hostile_files DIR
#include <cstdio>
#include <fstream>

#include "tests/hostile/hostile_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const auto& f : hostile::AllHostileFiles()) {
    const std::string path = std::string(argv[1]) + "/" + f.name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
