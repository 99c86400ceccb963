// JSON over TCP: one JSON line per event on one connection, written in
// order from the output's own thread (the lines waiting at that moment in
// one write).
//
// A connection that fails (closed or reset by the collector, a write error,
// no room for a line within the send time limit) is opened again, and the
// lines the collector's side had not acknowledged are written again before
// the next ones: a collector that went away gets, once back, what it had not
// received. TCP carries no receipt for what the collector's program read, so
// the last lines acknowledged before the break, as many bytes as the
// collector's receive buffer could hold unread (judged from the windows it
// advertised), are written again too: a restarted collector may get those
// twice, and misses none. At the end of
// the run the output waits for every line to be acknowledged; its tally says
// that TCP confirmed no more (Tally::collectorConfirms is false).
#pragma once

#include <memory>
#include <string>

#include "output/forwarder.h"
#include "output/limits.h"
#include "output/output.h"

namespace output {

class TcpTransport;

class TcpJSON : public Output {
 public:
  explicit TcpJSON(std::string tag, const Limits& limits = Limits());
  ~TcpJSON() override;
  TcpJSON(const TcpJSON&) = delete;
  TcpJSON& operator=(const TcpJSON&) = delete;

  // Connects to the address "host:port" ("[v6]:port" for an IPv6 literal)
  // and starts the sending thread. Fails with "Can't connect to remote tcp
  // log server: <address>"; the output is usable all the same, and connects
  // again (with retries) when it has events to send.
  errors::Error Open(const std::string& address) override;
  // Tags the event and queues its JSON line.
  void Request(evtx::SableMap& event) override;
  uint64_t Settled() const override;
  void OnGiveUp(std::function<void()> then) override;
  Tally Close(Clock::time_point deadline) override;

 private:
  std::string tag_;
  Limits limits_;
  std::function<void()> onGiveUp_;
  std::unique_ptr<Forwarder> forwarder_;
  std::string line_;  // reused for every event
};

}  // namespace output
