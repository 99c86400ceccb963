/*
 * Ends the process once, in a fixed order: forwarding, output, ledger, summary, exit. The setters
 * register what Exit must finish, and a pointer left null skips its step. All of them share mu_,
 * which Exit holds until the process is gone, so a later setter or Exit call blocks.
 */
#include "tools/vigil/shutdown.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/common/line_writer.h"

namespace vigil {

void Terminate(int status) {
  // _Exit need not flush stdio buffers, so buffered text could be lost without these calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void Shutdown::SetOutput(GzipWriter* output) {
  std::lock_guard<std::mutex> lock(mu_);
  output_ = output;
}

void Shutdown::SetForwarding(Forwarding* forwarding) {
  std::lock_guard<std::mutex> lock(mu_);
  forwarding_ = forwarding;
}

void Shutdown::SetLedger(DeliveryLedger* ledger) {
  std::lock_guard<std::mutex> lock(mu_);
  ledger_ = ledger;
}

void Shutdown::SetSummaryFd(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  summaryFd_ = fd;
}

void Shutdown::Exit(int status, bool summary) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) {
      started_ = true;
      // Finish stands before the status test so that it runs even after a failure. A failed Finish
      // turns status 0 into 1, but a status of 2 stays 2.
      if (forwarding_ != nullptr && !forwarding_->Finish(kForwardingDrain) && status == 0) status = 1;
      if (output_ != nullptr && output_->Close() && status == 0) status = 1;
      // Last, so the bookmark records all that the collector took.
      if (ledger_ != nullptr) ledger_->Settle();
      if (summary) {
        if (summaryFd_ == STDOUT_FILENO) {
          stats_.Summary();
        } else {
          tools::WriteAll(summaryFd_, stats_.SummaryText(Clock::now()));
        }
      }
      Terminate(status);
    }
  }
  // Only a caller that lost the race gets here: the winner ends the process.
  for (;;) pause();
}

}  // namespace vigil
