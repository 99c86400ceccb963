// Reading back a gzip file that may still be growing.
#pragma once

#include <string>

namespace vigiltest {

std::string ReadFile(const std::string& path);

struct Inflated {
  std::string text;
  bool complete = false;  // every member ended, trailer checked, nothing after the last
  int members = 0;        // members that ended
};

// Decompresses as much of a gzip file's bytes as is there, member after
// member.
Inflated Inflate(const std::string& gz);

}  // namespace vigiltest
