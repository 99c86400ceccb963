// Running the dump tool in the forwarding tests, and what its collectors
// should receive: the lines it prints for a file, with the tag added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/output/child_process.h"

namespace outtest {

// Path of a shared sample file; empty when the samples are absent.
std::string SamplePath(const std::string& name);

// Runs quarry with the arguments, at most `limit`.
RunResult RunQuarry(const std::vector<std::string>& args, milliseconds limit = milliseconds(30000));

// The JSON lines quarry prints for the file.
std::vector<std::string> PrintedEvents(const std::string& file);

// A printed event line with "tags" added, `tagJSON` being the tag as a JSON
// string. Keys are sorted and the only other top-level key is "Event", so
// "tags" is the last key.
std::string Tagged(const std::string& line, const std::string& tagJSON);
std::vector<std::string> Tagged(const std::vector<std::string>& lines, const std::string& tagJSON);

// The closing log line of a run with an output, after its level prefix.
std::string TallyLine(uint64_t sent, uint64_t retried, uint64_t lost);
// The same over TCP, which tells what was written and no more.
std::string TcpTallyLine(uint64_t written, uint64_t resent, uint64_t lost = 0);

// Options for runs that meet faults: pauses between retries of 10 to 50 ms.
std::vector<std::string> QuickRetries();
// The arguments joined: a plus b.
std::vector<std::string> Args(std::vector<std::string> a, const std::vector<std::string>& b);

}  // namespace outtest
