/*
 * Tasks go from the calling threads through one mutex-guarded queue to detached workers, started
 * on the first call that needs them.
 */
#include "evtx/pipeline/chunk_workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "evtx/format/file.h"

namespace evtx {

namespace {

class ChunkWorkers {
 public:
  explicit ChunkWorkers(unsigned threads) {
    // The members are already constructed when this body runs, so a worker may lock and wait at
    // once.
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { Work(); }).detach();
  }

  void Run(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate also catches a task queued before this wait began, whose notification
        // nobody received.
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs unlocked, so other workers can take tasks meanwhile; an exception escaping here would
      // terminate the process.
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

void RunChunkTask(std::function<void()> task) {
  // One decoding thread: the caller's.
  if (MaxJobs <= 1) {
    task();
    return;
  }
  // Never destroyed: the workers wait on it until the process ends.
  static ChunkWorkers* workers = new ChunkWorkers(static_cast<unsigned>(MaxJobs));
  workers->Run(std::move(task));
}

}  // namespace evtx
