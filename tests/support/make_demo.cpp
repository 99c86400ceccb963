// evtx_make_demo OUT.evtx: writes a small, realistic event log (two chunks,
// forty events of four kinds) for demonstrations and manual checks.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/evtx_writer.h"

namespace {

using namespace evtxwriter;

// These constants are parsed during static initialization, so a malformed literal aborts the
// program before main() runs.
const Guid kSecurityAuditing = Guid::mustParse("54849625-5478-4994-A5BA-3E3B0328C30D");
const Guid kServiceControlManager = Guid::mustParse("555908D1-A6D7-4695-8E1E-26931D2012F4");
const Guid kEventlog = Guid::mustParse("FC65DDD8-D6EF-4962-83D5-6E5CFE9CE148");
const Sid kLocalSystem = Sid::mustParse("S-1-5-18");
constexpr const char* kComputer = "WKS-042.corp.example.com";

// Security 4624: an account was logged on.
EventSpec logon(int n) {
  // Both tables are indexed by n % 4, and TargetUserSid below adds the same n % 4 to 1101, which
  // ties a user name to one SID and one logon type. For n = 6 the index is 2: carol, type 10, SID
  // ending in 1103. A new user needs an entry in both tables and a larger modulus in all three
  // places.
  static const char* const kUsers[] = {"alice", "bob", "carol", "dave"};
  static const uint32_t kLogonTypes[] = {2, 3, 10, 3};
  EventSpec e;
  e.provider = "Microsoft-Windows-Security-Auditing";
  e.providerGuid = kSecurityAuditing;
  e.eventId = 4624;
  e.version = 2;
  e.task = 12544;
  e.keywords = 0x8020000000000000ULL;
  e.processId = 668;
  e.threadId = 712 + n;
  e.channel = "Security";
  e.computer = kComputer;
  const std::string user = kUsers[n % 4];
  e.data = {
      {"SubjectUserSid", Value::sid(kLocalSystem)},
      {"SubjectUserName", Value::string("WKS-042$")},
      {"SubjectDomainName", Value::string("CORP")},
      {"SubjectLogonId", Value::hexInt64(0x3E7)},
      {"TargetUserSid", Value::sid(Sid::mustParse("S-1-5-21-3623811015-3361044348-30300820-" +
                                                  std::to_string(1101 + n % 4)))},
      {"TargetUserName", Value::string(user)},
      {"TargetDomainName", Value::string("CORP")},
      {"TargetLogonId", Value::hexInt64(0x1A2B3C00ULL + static_cast<uint64_t>(n))},
      {"LogonType", Value::uint32(kLogonTypes[n % 4])},
      {"LogonProcessName", Value::string("User32 ")},
      {"AuthenticationPackageName", Value::string("Negotiate")},
      {"WorkstationName", Value::string("WKS-042")},
      {"LogonGuid", Value::guid(Guid::mustParse("4A1B7C2D-0E3F-4A5B-8C6D-7E8F9A0B1C2D"))},
      {"KeyLength", Value::uint32(0)},
      {"ProcessId", Value::hexInt64(0x2F4)},
      {"ProcessName", Value::string("C:\\Windows\\System32\\svchost.exe")},
      {"IpAddress", Value::string("10.20.30." + std::to_string(40 + n))},
      {"IpPort", Value::string(std::to_string(49700 + n))},
      {"ElevatedToken", Value::string("%%1842")},
  };
  return e;
}

// System 7036: a service entered a state; a classic event with qualifiers.
EventSpec serviceState(int n) {
  static const char* const kServices[] = {"Windows Update", "Print Spooler", "Windows Search"};
  EventSpec e;
  e.provider = "Service Control Manager";
  e.providerGuid = kServiceControlManager;
  e.eventId = 7036;
  e.qualifiers = 16384;
  e.level = 4;
  e.keywords = 0x8080000000000000ULL;
  e.processId = 640;
  e.threadId = 2280;
  e.channel = "System";
  e.computer = kComputer;
  // For n = 5 the index is 2, Windows Search, and as 5 is odd the state below is "stopped".
  const std::string service = kServices[n % 3];
  Bytes tag;
  // The binary item is the first eight bytes of the service name, such as "Print Sp" for Print
  // Spooler; substr() would take a shorter name whole.
  for (char c : service.substr(0, 8)) tag.push_back(static_cast<uint8_t>(c));
  e.data = {
      {"param1", Value::string(service)},
      {"param2", Value::string(n % 2 == 0 ? "running" : "stopped")},
      {"", Value::binary(tag), "Binary"},
  };
  return e;
}

// Application 11707: an installer event with unnamed inserts as a string
// array and raw binary data.
EventSpec installer(int n) {
  EventSpec e;
  e.provider = "MsiInstaller";
  e.eventId = 11707;
  e.qualifiers = 0;
  e.level = 4;
  e.keywords = 0x0080000000000000ULL;
  e.channel = "Application";
  e.computer = kComputer;
  // The same SID that logon() gives to alice (1101 + 0), so the two kinds of event agree on the
  // user.
  e.userSid = Sid::mustParse("S-1-5-21-3623811015-3361044348-30300820-1101");
  // The three strings form one value, each closed by its own zero unit; the "(NULL)" entries are
  // literal text that holds the second and third place. For n = 3 the product reads "Contoso Agent
  // 3.0".
  e.data = {
      {"", Value::stringArray({"Product: Contoso Agent " + std::to_string(n) +
                                   ".0 -- Installation completed successfully.",
                               "(NULL)", "(NULL)"})},
      {"", Value::binary({0x7B, 0x41, 0x31, 0x42, 0x32, 0x7D, 0x00, 0x2A, 0xFF}), "Binary"},
  };
  return e;
}

// Security 1102: the audit log was cleared; its details are UserData.
EventSpec logCleared() {
  EventSpec e;
  e.provider = "Microsoft-Windows-Eventlog";
  e.providerGuid = kEventlog;
  e.eventId = 1102;
  e.level = 4;
  e.task = 104;
  e.keywords = 0x4020000000000000ULL;
  e.processId = 1012;
  e.threadId = 4404;
  e.channel = "Security";
  e.computer = kComputer;
  // The details go into userData here and data is not filled, unlike in the other three kinds of
  // event.
  e.userData = UserData{
      "LogFileCleared",
      "http://manifests.microsoft.com/win/2004/08/windows/eventlog",
      {
          {"SubjectUserSid", Value::sid(Sid::mustParse("S-1-5-21-3623811015-3361044348-30300820-500"))},
          {"SubjectUserName", Value::string("Administrator")},
          {"SubjectDomainName", Value::string("CORP")},
          {"SubjectLogonId", Value::hexInt64(0x5C2A1)},
      },
  };
  return e;
}

// Puts the log-cleared event first, then repeats the cycle logon, service state, logon, installer.
// The loop tests the list size rather than n because the first event counts too; n therefore runs
// from 0 to 38 and yields 20 logons, 10 service states and 9 installer events.
std::vector<EventSpec> demoEvents() {
  std::vector<EventSpec> events;
  events.push_back(logCleared());
  for (int n = 0; events.size() < 40; ++n) {
    switch (n % 4) {
      case 0:
      case 2:
        events.push_back(logon(n));
        break;
      case 1:
        events.push_back(serviceState(n));
        break;
      default:
        events.push_back(installer(n));
        break;
    }
  }
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage; 1, further down, means that building or writing the log
  // failed.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.evtx\n", argc > 0 ? argv[0] : "evtx_make_demo");
    return 2;
  }
  const std::vector<EventSpec> events = demoEvents();
  EventStreamOptions options;
  options.firstRecordId = 1;
  options.firstTimestamp = fileTimeFromUnix(1709280000);  // 2024-03-01T08:00:00Z
  // In FILETIME ticks: 37 * 10,000,000 = 370,000,000.
  options.timestampStep = 37 * kFileTimeSecond;
  // Forty events at twenty per chunk give the two chunks.
  options.maxEventsPerChunk = 20;
  EventFile out = writeEventFile(events, options);
  // Checked before writeTo(), so a failed build neither creates nor overwrites the output file.
  if (!out.error.empty()) {
    std::fprintf(stderr, "evtx_make_demo: %s\n", out.error.c_str());
    return 1;
  }
  if (auto err = out.file.writeTo(argv[1])) {
    std::fprintf(stderr, "evtx_make_demo: %s\n", err->c_str());
    return 1;
  }
  std::printf("wrote %zu events in %zu chunks to %s\n", events.size(), out.file.chunkCount(), argv[1]);
  return 0;
}
