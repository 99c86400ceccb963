// One way of carrying rendered events to a collector, used by the Forwarder
// from its sending thread only (except Abort).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace output {

// What one attempt came to.
struct Attempt {
  enum Result {
    kDelivered,  // the collector took the events
    kRetry,      // no answer, a broken connection, or an answer asking to try again later
    kRefused,    // the collector answered that it will not take them: sending again would not help
    kGiveUp,     // no attempt can ever succeed (the destination itself is unusable)
  };
  Result result = kDelivered;
  // For an event not delivered: the line to log (the output's own error text).
  std::string why;
  // What a developer would want to know besides (logged in debug mode).
  std::string detail;
  // A pause the collector asked for before the next attempt, if any.
  std::chrono::nanoseconds retryAfter{0};
  // For an attempt that failed part way: how many events, from the first,
  // the transport took all the same (it answers for them from now on, as
  // unconfirmed ones); the next attempt carries only the others.
  size_t taken = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // "remote http log server <url>" and the like, for the log lines.
  virtual const std::string& Name() const = 0;

  // One attempt at sending `events` rendered events, framed as the output
  // wants them and concatenated in `body`.
  virtual Attempt Send(const std::string& body, size_t events) = 0;

  // Events taken by Send whose arrival cannot be vouched for yet (written to
  // a connection but not acknowledged by the other end): the last ones
  // delivered. A transport that learns the outcome of each Send within it
  // has none.
  virtual size_t Unconfirmed() { return 0; }
  // Brings Unconfirmed up to date without sending anything.
  virtual void Refresh() {}
  // How many earlier events the last Send had to send again (after a lost
  // connection), of which `fresh` had never been sent again before.
  virtual size_t TakeResent(size_t* fresh) {
    *fresh = 0;
    return 0;
  }
  // One attempt at having every unconfirmed event confirmed, waiting at most
  // the send time limit; kRetry when the connection was lost or did not
  // confirm in time (the next Send or Confirm sends them again).
  virtual Attempt Confirm() { return {}; }

  // Interrupts the attempt in progress and every later one: called from
  // another thread when the run cannot wait any longer.
  virtual void Abort() = 0;
};

}  // namespace output
