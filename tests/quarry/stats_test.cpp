// quarry -s: the statistics record, the printed table, and the counts of
// the shared samples against an independent count (evtxexport).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/quarry/quarry_run.h"
#include "tests/quarry/raw_image.h"
#include "tests/support/evtx_writer.h"
#include "tools/quarry/stats.h"

namespace quarrytest {
namespace {

using namespace evtxwriter;

constexpr char kHeader[] = "Channel,EventID,Count";

// The rows after the header; fails the test when the header is not first,
// a row appears twice, or a channel's rows are not written together.
std::multiset<std::string> Rows(const std::string& table) {
  // Lines() splits the table; the first line has to be the header and the remaining lines are
  // count rows.
  std::vector<std::string> lines = Lines(table);
  EXPECT_FALSE(lines.empty());
  // EXPECT_FALSE only records the failure and goes on, so this return keeps lines[0] and begin() +
  // 1 from running on an empty vector.
  if (lines.empty()) return {};
  EXPECT_EQ(lines[0], kHeader);
  std::multiset<std::string> rows(lines.begin() + 1, lines.end());
  std::set<std::string> finishedChannels;
  std::string current;
  for (size_t i = 1; i < lines.size(); ++i) {
    // The last two commas are the separators, since a channel may hold commas itself. In
    // "A,B,-5,1" the last comma is at 6, the search back from 5 finds the one at 3, and the
    // channel is "A,B".
    const std::string channel = lines[i].substr(0, lines[i].rfind(',', lines[i].rfind(',') - 1));
    if (channel != current) {
      EXPECT_TRUE(finishedChannels.insert(current).second || current.empty()) << "rows of " << current << " split";
      EXPECT_EQ(finishedChannels.count(channel), 0u) << "rows of " << channel << " split";
      current = channel;
    }
  }
  return rows;
}

TEST(Stats, CountsPerChannelAndIdentifier) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> updates;
    std::multiset<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"no events", {}, {}},
      {"two identifiers of one channel",
       {{"Security", 4624}, {"Security", 4625}, {"Security", 4624}},
       {"Security,4624,2", "Security,4625,1"}},
      {"one identifier in two channels", {{"Security", 7}, {"System", 7}}, {"Security,7,1", "System,7,1"}},
      {"a comma in the channel and a negative identifier",
       {{"A,B", -5}, {"", 0}},
       {"A,B,-5,1", ",0,1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarry::Stats stats;
    for (const auto& [channel, id] : c.updates) stats.update(channel, id);
    // EventCount counts updates, not rows: the second case makes 3 updates but only 2 rows.
    EXPECT_EQ(stats.EventCount, c.updates.size());
    const std::string table = stats.print();
    // sizeof counts the terminating zero, so it is 22 for the 21 characters of the header, just
    // enough to take in the line feed too.
    EXPECT_EQ(table.substr(0, sizeof(kHeader)), std::string(kHeader) + "\n");
    const std::vector<std::string> lines = Lines(table);
    EXPECT_EQ(std::multiset<std::string>(lines.begin() + 1, lines.end()), c.rows);
  }
}

EventSpec Event(const std::string& channel, uint16_t id) {
  EventSpec e;
  e.channel = channel;
  e.eventId = id;
  e.data = {{"Value", Value::uint32(id)}};
  return e;
}

std::string WriteEventFile(const TempDir& dir, const std::string& name, const std::vector<EventSpec>& events) {
  const std::string path = dir.File(name);
  if (events.empty()) {
    // With no events the result is still a built file image with one chunk that holds no records,
    // which is not the same as a file of zero bytes.
    WriteBytes(path, FileBuilder().addChunk(ChunkBuilder()).build());
  } else {
    EventFile f = writeEventFile(events);
    EXPECT_EQ(f.error, "");
    WriteBytes(path, f.file.build());
  }
  return path;
}

// The table printed after all files; carving and forwarding options do not
// change what is counted.
TEST(Stats, QuarryPrintsTheTableOfAllFiles) {
  TempDir dir;
  const std::string first = WriteEventFile(
      dir, "first.evtx", {Event("Security", 4624), Event("Security", 4625), Event("Security", 4624), Event("System", 7036)});
  const std::string second =
      WriteEventFile(dir, "second.evtx", {Event("Security", 4624), Event("Application", 4624), Event("Odd,Channel", 1)});
  const std::string empty = WriteEventFile(dir, "empty.evtx", {});
  // Counts add up over both files: Security 4624 occurs twice in the first and once in the second,
  // which makes 3. The same identifier under Application keeps its own row.
  const std::multiset<std::string> both = {"Security,4624,3", "Security,4625,1", "System,7036,1",
                                           "Application,4624,1", "Odd,Channel,1,1"};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::multiset<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"two files", {"-s", first, second}, both},
      {"no event", {"-s", empty}, {}},
      {"a file that cannot be opened among others", {"-s", first, dir.File("missing.evtx"), second}, both},
      {"with a collector type the events are counted, not sent",
       {"-s", "-type", "http", "-http", "http://127.0.0.1:9/", first, second},
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunQuarry(c.args);
    EXPECT_EQ(Rows(r.out), c.rows);
    // Counting has to take the place of sending, so any message on the error output that names
    // http fails the case.
    EXPECT_EQ(r.err.find("http"), std::string::npos) << r.err;
  }

  // Carving prints the events; the statistics stay empty.
  const RunResult carved = RunQuarry({"-s", "-c", first});
  const std::vector<std::string> lines = Lines(carved.out);
  // The four events of the first file take one line each and the header follows as the fifth.
  // ASSERT stops the test here, because back() on an empty vector is undefined.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), kHeader);
}

// Channel and identifier of every record in evtxexport's XML form.
std::map<std::string, uint64_t> CountXmlEvents(const std::string& xml) {
  auto unescape = [](std::string s) {
    static const std::vector<std::pair<std::string, std::string>> entities = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    // The ampersand entity stands last, so text that spells out another entity in escaped form is
    // decoded by one level only. Searching on from behind the replacement keeps a new ampersand
    // from being read again.
    for (const auto& [from, to] : entities) {
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
      }
    }
    return s;
  };
  std::map<std::string, uint64_t> rows;
  for (size_t at = xml.find("<System>"); at != std::string::npos; at = xml.find("<System>", at + 1)) {
    const size_t end = xml.find("</System>", at);
    const std::string system = xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string channel, id = "0";
    if (size_t c = system.find("<Channel>"); c != std::string::npos) {
      c += 9;
      channel = unescape(system.substr(c, system.find("</Channel>", c) - c));
    }
    // The tag is searched for without its closing bracket because the element may carry
    // attributes. The identifier is the text from behind that bracket to the next opening one.
    if (size_t e = system.find("<EventID"); e != std::string::npos) {
      e = system.find('>', e) + 1;
      id = system.substr(e, system.find('<', e) - e);
    }
    // The key has the form of a quarry row without its count, such as "System,7036". Going through
    // stoll drops leading spaces and zeros; it throws std::invalid_argument when there is no
    // number.
    ++rows[channel + "," + std::to_string(std::stoll(id))];
  }
  return rows;
}

std::map<std::string, uint64_t> CountQuarryRows(const std::multiset<std::string>& rows) {
  std::map<std::string, uint64_t> counts;
  for (const std::string& row : rows) {
    // Only the last comma splits off the count, so "Odd,Channel,1,1" gives the key "Odd,Channel,1"
    // and the count 1. Equal keys are added together.
    const size_t comma = row.rfind(',');
    counts[row.substr(0, comma)] += std::stoull(row.substr(comma + 1));
  }
  return counts;
}

// Files where quarry by design counts differently from evtxexport: it also
// reads the records that lie behind damage inside a chunk (evtxexport stops
// at the damage), and those of a chunk cut short by the end of the file.
enum class Known { Equal, More };
Known KnownDifference(const std::string& name) {
  static const std::map<std::string, Known> known = {
      {"2-vss_0-Microsoft-Windows-RemoteDesktopServices-RdpCoreTS%4Operational.evtx", Known::More},
      {"System2.evtx", Known::More},
      {"sample_with_a_bad_chunk_magic.evtx", Known::More},
  };
  auto it = known.find(name);
  // A sample that is not listed must agree exactly, so a new sample gets the strict check without
  // an entry here.
  return it == known.end() ? Known::Equal : it->second;
}

TEST(Stats, SamplesAgreeWithAnIndependentCount) {
  const std::vector<std::string> samples = SampleFiles();
  if (samples.empty()) GTEST_SKIP() << "no samples in " << EVTX_SAMPLES_DIR;
  const std::string evtxexport = "/usr/bin/evtxexport";
  if (!std::filesystem::exists(evtxexport)) GTEST_SKIP() << "evtxexport (libevtx-utils) is not installed";
  size_t compared = 0;
  for (const std::string& sample : samples) {
    const std::string name = std::filesystem::path(sample).filename().string();
    SCOPED_TRACE(name);
    const RunResult independent = RunProgram({evtxexport, "-f", "xml", sample});
    // A failed run may have printed only part of the events, so its output is no reference and the
    // sample is left out.
    if (independent.status != 0) {
      std::cout << "[   INFO   ] not compared: " << name << " (evtxexport cannot read the whole file)\n";
      continue;
    }
    const std::map<std::string, uint64_t> expected = CountXmlEvents(independent.out);
    const RunResult r = RunQuarry({"-s", sample});
    const std::map<std::string, uint64_t> got = CountQuarryRows(Rows(r.out));
    switch (KnownDifference(name)) {
      case Known::Equal:
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(got, expected);
        break;
      case Known::More: {
        EXPECT_EQ(r.status, 0) << r.err;
        uint64_t gotTotal = 0, expectedTotal = 0;
        for (const auto& [row, n] : expected) {
          expectedTotal += n;
          // No row may have fewer events than evtxexport found. A row that quarry lacks counts as
          // 0, which also keeps at() from throwing.
          EXPECT_GE(got.count(row) ? got.at(row) : 0, n) << row;
        }
        for (const auto& [row, n] : got) gotTotal += n;
        // The total must be strictly larger, so a sample listed as More fails once both counts are
        // equal.
        EXPECT_GT(gotTotal, expectedTotal);
        break;
      }
    }
    ++compared;
  }
  // If every sample were left out, the loop would check nothing, so at least one real comparison
  // is needed to pass.
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace quarrytest
