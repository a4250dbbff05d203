/*
 * A thread calls keep() on the lock after each interval; when the lock is lost it calls onLost and
 * ends.
 */
#include "base/places/engine_lock_keeper.h"

#include <mutex>
#include <utility>

namespace tolvin {

EngineLockKeeper::EngineLockKeeper(EngineLock& lock, std::chrono::milliseconds interval,
                                   std::function<void()> onLost)
    : lock_(lock), interval_(interval), onLost_(std::move(onLost)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

// thread_ is declared last, so it is joined before the members that run uses are destroyed.
EngineLockKeeper::~EngineLockKeeper() {
    thread_.request_stop();
    wake_.notify_all();
}

void EngineLockKeeper::run(std::stop_token stop) {
    std::mutex mutex;
    std::unique_lock guard(mutex);
    while (!stop.stop_requested()) {
        // The predicate is never true, so only the timeout or a stop ends the wait.
        wake_.wait_for(guard, stop, interval_, [] { return false; });
        if (stop.stop_requested()) return;
        if (lock_.keep() == EngineLock::Keeping::lostToAnother) {
            onLost_();
            return;
        }
    }
}

}  // namespace tolvin
