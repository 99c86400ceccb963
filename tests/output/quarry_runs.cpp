/*
 * Runs the quarry binary for the forwarding tests and builds the texts its behaviour is compared
 * with. PrintedEvents gets a file's events from a plain run, Tagged turns them into the bodies a
 * collector should receive, and the tally functions give the closing log line.
 */
#include "tests/output/quarry_runs.h"

#include <unistd.h>

namespace outtest {

std::string SamplePath(const std::string& name) {
  std::string path = std::string(EVTX_SAMPLES_DIR) + "/" + name;
  return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

RunResult RunQuarry(const std::vector<std::string>& args, milliseconds limit) {
  std::vector<std::string> argv{QUARRY_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, limit);
}

std::vector<std::string> PrintedEvents(const std::string& file) {
  RunResult printed = RunQuarry({file});
  // Any output on standard error counts as failure, even with status 0, so a partial list is never
  // taken as the reference.
  if (printed.status != 0 || !printed.err.empty()) return {};
  return Lines(printed.out);
}

std::string Tagged(const std::string& line, const std::string& tagJSON) {
  // The tag goes in as the last member: {"a":1} with the tag "" becomes {"a":1,"tags":""}. tagJSON
  // must already be quoted and escaped.
  if (line.empty() || line.back() != '}') return line;
  return line.substr(0, line.size() - 1) + ",\"tags\":" + tagJSON + "}";
}

std::vector<std::string> Tagged(const std::vector<std::string>& lines, const std::string& tagJSON) {
  std::vector<std::string> tagged;
  for (const std::string& line : lines) tagged.push_back(Tagged(line, tagJSON));
  return tagged;
}

std::string TallyLine(uint64_t sent, uint64_t retried, uint64_t lost) {
  return "INFO - Forwarding done: " + std::to_string(sent) + " events sent, " + std::to_string(retried) +
         " retried, " + std::to_string(lost) + " lost";
}

std::string TcpTallyLine(uint64_t written, uint64_t resent, uint64_t lost) {
  return "INFO - Forwarding done: " + std::to_string(written) + " events written, " + std::to_string(resent) +
         " resent after a broken connection (may arrive twice)" +
         (lost > 0 ? ", " + std::to_string(lost) + " lost" : "") +
         "; TCP does not confirm what the collector read";
}

std::vector<std::string> QuickRetries() { return {"-retryMin", "10ms", "-retryMax", "50ms"}; }

std::vector<std::string> Args(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace outtest
