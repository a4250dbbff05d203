#pragma once

// The scheduler's single-consumer worker: a mutex-guarded queue whose bookkeeping steps
// (enqueue, taking the next chat, finishing one) never interleave, and one drain thread at a
// time that runs the passes outside the lock, so enqueues are accepted while a pass runs.
//
// The drain thread is detached and owns the worker through a shared_ptr: a pass may wait on a
// slow model for minutes and cannot be interrupted mid-call, and neither the daemon's shutdown
// nor a test should wait for it. A stop raised by the scheduler is checked between passes and
// after each one (a pass that ends after it is not saved; the next run redoes it from disk),
// and it ends a pass's wait for the model locks.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "closeout/engine/closeout_engine.h"
#include "closeout/engine/tier1_model_locks.h"
#include "closeout/engine/tier1_runner.h"
#include "daemon/warming/closeout_scheduler.h"
#include "daemon/warming/warming_queue.h"

namespace tolvin {

class CloseoutScheduler::Worker : public std::enable_shared_from_this<CloseoutScheduler::Worker> {
  public:
    // Always held in a std::shared_ptr.
    Worker(std::unique_ptr<Tier1Runner> runner, std::string storeBase, Tier1ModelLocks modelLocks,
           const FileSystem& fm);

    // Puts the chat in the queue and makes sure a drain loop runs.
    void enqueue(std::string sessionId, std::string transcriptPath, double lastActivity);
    void requestStop();
    void waitUntilIdle();

  private:
    // Under the lock: starts a drain thread when none runs and a chat waits.
    void kickDrainLoop();
    void drainLoop();
    // Under the lock: the next chat to drain, or nothing when none waits or the worker stopped.
    std::optional<WarmingEntry> nextPending();
    void warm(const WarmingEntry& entry);

    const std::unique_ptr<Tier1Runner> runner_;
    const std::string storeBase_;
    std::stop_source stop_;
    const CloseoutEngineContext context_;  // carries stop_'s token and the file system

    std::mutex mutex_;
    std::condition_variable idle_;
    WarmingQueue queue_;
    bool drainTaskRunning_ = false;
};

}  // namespace tolvin
