// JSON over TCP: one JSON line per event on one connection, opened once.
#pragma once

#include <string>

#include "output/output.h"

namespace output {

class TcpJSON : public Output {
 public:
  explicit TcpJSON(std::string tag);
  ~TcpJSON() override;
  TcpJSON(const TcpJSON&) = delete;
  TcpJSON& operator=(const TcpJSON&) = delete;

  // Connects to the address "host:port" ("[v6]:port" for an IPv6 literal).
  // Fails with "Can't connect to remote tcp log server: <address>".
  errors::Error Open(const std::string& address) override;
  // Tags the event and writes its JSON and a line feed in one write. An event
  // that cannot be written (no connection, peer closed or reset) is logged
  // with one error line and lost; the connection is never reopened.
  void Request(evtx::SableMap& event) override;

 private:
  // Whether the collector has closed its side or reset the connection.
  bool PeerGone() const;

  std::string tag_;
  std::string address_;
  int fd_ = -1;
  std::string line_;  // reused for every event
};

}  // namespace output
