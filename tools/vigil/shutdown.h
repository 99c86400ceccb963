// The ways the monitor tool ends once monitoring has started: the monitor
// ending by itself, an interrupt, the timeout. Whichever comes first closes
// the output and ends the process; the others never touch the output again.
#pragma once

#include <mutex>

#include "tools/vigil/delivery_ledger.h"
#include "tools/vigil/forwarding.h"
#include "tools/vigil/gzip_writer.h"
#include "tools/vigil/stats.h"

namespace vigil {

// Flushes the standard streams and ends the process at once: tasks still
// running keep using objects that normal exit would destroy under them.
[[noreturn]] void Terminate(int status);

class Shutdown {
 public:
  explicit Shutdown(Stats& stats) : stats_(stats) {}

  // The output to close, once it exists (none without -w).
  void SetOutput(GzipWriter* output);
  // The forwarding to finish first (none without -type); a lost event makes
  // the status a failure.
  void SetForwarding(Forwarding* forwarding);
  // The ledger to settle last, once forwarding finished (none without -b).
  void SetLedger(DeliveryLedger* ledger);
  // Where the summary goes: standard output unless the events go there.
  void SetSummaryFd(int fd);

  // Finishes and closes the output, prints the summary when asked, and ends
  // the process with `status`, or with 1 instead of 0 when the output could
  // not be written. A second caller, concurrent or later, waits for the
  // first to end the process.
  [[noreturn]] void Exit(int status, bool summary);

 private:
  std::mutex mu_;
  bool started_ = false;
  GzipWriter* output_ = nullptr;
  Forwarding* forwarding_ = nullptr;
  DeliveryLedger* ledger_ = nullptr;
  int summaryFd_ = 1;
  Stats& stats_;
};

}  // namespace vigil
