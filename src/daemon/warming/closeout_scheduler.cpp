#include "daemon/warming/closeout_scheduler.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/files/file_system.h"
#include "closeout/store/closeout_store.h"
#include "daemon/warming/closeout_scheduler_worker.h"
#include "daemon/warming/closeout_store_merge.h"
#include "daemon/warming/measured_pass.h"

namespace tolvin {

CloseoutScheduler::CloseoutScheduler(std::unique_ptr<Tier1Runner> runner, std::string storeBase)
    : CloseoutScheduler(std::move(runner), std::move(storeBase), Tier1ModelLocks::system(),
                        RealFileSystem::shared()) {}

CloseoutScheduler::CloseoutScheduler(std::unique_ptr<Tier1Runner> runner, std::string storeBase,
                                     Tier1ModelLocks modelLocks, const FileSystem& fm) {
    if (runner) {
        worker_ = std::make_shared<Worker>(std::move(runner), std::move(storeBase),
                                           std::move(modelLocks), fm);
    }
}

CloseoutScheduler::~CloseoutScheduler() {
    stop();
}

CloseoutScheduler::PollResult CloseoutScheduler::pollIfDue(const std::string& sessionId,
                                                           const std::string& transcriptPath,
                                                           double lastActivity, double /*now*/) {
    if (!worker_) return PollResult::noTier1;
    worker_->enqueue(sessionId, transcriptPath, lastActivity);
    return PollResult::queued;
}

void CloseoutScheduler::stop() {
    if (worker_) worker_->requestStop();
}

void CloseoutScheduler::waitUntilIdle() {
    if (worker_) worker_->waitUntilIdle();
}

CloseoutScheduler::Worker::Worker(std::unique_ptr<Tier1Runner> runner, std::string storeBase,
                                  Tier1ModelLocks modelLocks, const FileSystem& fm)
    : runner_(std::move(runner)),
      storeBase_(std::move(storeBase)),
      context_{std::move(modelLocks), &fm, stop_.get_token()} {}

void CloseoutScheduler::Worker::enqueue(std::string sessionId, std::string transcriptPath,
                                        double lastActivity) {
    // A session id is a file-name stem: one that cannot name a store folder is never warmed.
    if (!CloseoutStore::directory(sessionId, storeBase_)) return;
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return;
    queue_.enqueue({std::move(sessionId), std::move(transcriptPath), lastActivity});
    kickDrainLoop();
}

void CloseoutScheduler::Worker::requestStop() {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    queue_.clearPending();
    idle_.notify_all();
}

void CloseoutScheduler::Worker::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] {
        return stop_.stop_requested() || (!drainTaskRunning_ && queue_.pending().empty());
    });
}

void CloseoutScheduler::Worker::kickDrainLoop() {
    if (drainTaskRunning_ || queue_.pending().empty()) return;
    try {
        std::thread([self = shared_from_this()] { self->drainLoop(); }).detach();
        drainTaskRunning_ = true;
    } catch (const std::system_error&) {
        // No thread to be had now: the chats keep waiting, and the next enqueue tries again.
    }
}

std::optional<WarmingEntry> CloseoutScheduler::Worker::nextPending() {
    if (stop_.stop_requested()) return std::nullopt;
    return queue_.nextPending();
}

void CloseoutScheduler::Worker::drainLoop() {
    for (;;) {
        std::optional<WarmingEntry> entry;
        {
            std::lock_guard lock(mutex_);
            entry = nextPending();
            if (!entry) {
                drainTaskRunning_ = false;
                idle_.notify_all();
                return;
            }
        }
        warm(*entry);
        std::lock_guard lock(mutex_);
        queue_.finish(entry->sessionId);
    }
}

void CloseoutScheduler::Worker::warm(const WarmingEntry& entry) {
    try {
        const FileSystem& fm = *context_.fm;
        CloseoutStoreState store = MeasuredPass::loadOrFresh(entry.sessionId, storeBase_, fm);
        if (stop_.stop_requested()) return;
        CloseoutBackgroundPassResult result =
            MeasuredPass::run(entry.transcriptPath, store, *runner_, context_, storeBase_);
        if (stop_.stop_requested()) return;
        // A failed save loses this pass's work only; the next pass starts from what is on disk.
        CloseoutStoreMerge::savePassResult(entry.sessionId, result.store, storeBase_, fm,
                                           stop_.get_token());
    } catch (const std::exception&) {
        // Nothing of a pass may end the drain thread, and with it the process.
    }
}

}  // namespace tolvin
