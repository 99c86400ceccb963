// Reading back a gzip file that may still be growing.
#pragma once

#include <string>

namespace vigiltest {

std::string ReadFile(const std::string& path);

struct Inflated {
  std::string text;
  bool complete = false;  // final block and trailer seen and checked
};

// Decompresses as much of a gzip file's bytes as is there.
Inflated Inflate(const std::string& gz);

}  // namespace vigiltest
