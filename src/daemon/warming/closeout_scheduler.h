#pragma once

// Background closeout warming: the daemon loop hands every grown chat's main transcript to the
// scheduler, whose worker drains the chats one at a time, most recently active first, running
// one background pass of the closeout engine per chat and saving the result in the chat's
// closeout store. The tick never waits: queuing only takes the worker's lock, which no pass
// holds.

#include <memory>
#include <string>

#include "base/files/file_system.h"
#include "closeout/engine/tier1_model_locks.h"
#include "closeout/engine/tier1_runner.h"

namespace tolvin {

class CloseoutScheduler {
  public:
    enum class PollResult {
        noTier1,  // there is no worker; nothing was queued
        queued,   // the chat was handed to the worker
    };
    class Worker;

    // runner may be null: then there is no worker and nothing is ever queued. Passes take the
    // machine's model gate and lock file.
    CloseoutScheduler(std::unique_ptr<Tier1Runner> runner, std::string storeBase);
    // The same with other model locks and file system (a private lock file and home folder in
    // tests); `fm` serves the stores and the grading and must outlive every pass.
    CloseoutScheduler(std::unique_ptr<Tier1Runner> runner, std::string storeBase,
                      Tier1ModelLocks modelLocks, const FileSystem& fm);
    // Stops the worker without waiting for a pass in flight (see stop).
    ~CloseoutScheduler();
    CloseoutScheduler(const CloseoutScheduler&) = delete;
    CloseoutScheduler& operator=(const CloseoutScheduler&) = delete;

    // `now` plays no part: every grown chat is queued while there is a worker.
    PollResult pollIfDue(const std::string& sessionId, const std::string& transcriptPath,
                         double lastActivity, double now);

    // Returns at once: waiting chats are forgotten, no further pass starts, a wait for the
    // model locks ends, and a pass in flight finishes on its own thread without being saved.
    // Later polls queue nothing.
    void stop();

    // Blocks until no pass runs and no chat waits (or the worker stopped); at once without a
    // worker.
    void waitUntilIdle();

  private:
    std::shared_ptr<Worker> worker_;
};

}  // namespace tolvin
