// What vigil's output file holds, read the way an operator reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/vigil/vigil_process.h"

namespace vigiltest {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What zcat makes of the file, finished stream or not.
inline std::vector<std::string> GzipLines(const std::string& path) { return Lines(RunToEnd({"zcat", path}).out); }
inline bool GzipComplete(const std::string& path) { return RunToEnd({"gzip", "-t", path}).status == 0; }

// Record identifiers of JSON lines; every line must be one whole object.
inline std::vector<int64_t> JsonRecordIds(const std::vector<std::string>& lines) {
  static const std::regex kRecordId(R"re("EventRecordID":"(\d+)")re");
  std::vector<int64_t> ids;
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.size() > 2 && line.front() == '{' && line.back() == '}') << line;
    std::smatch m;
    if (std::regex_search(line, m, kRecordId)) ids.push_back(std::stoll(m[1]));
  }
  return ids;
}

}  // namespace vigiltest
