/*
 * Admits one holder at a time and queues the rest in order of arrival. A release with waiters
 * leaves busy_ true and marks the oldest one granted, so a newcomer cannot slip in between.
 */
#include "closeout/engine/tier1_serializer.h"

#include <algorithm>

namespace tolvin {

Tier1Serializer& Tier1Serializer::shared() {
    // Never destroyed, so a thread still waiting at process exit finds it intact.
    static Tier1Serializer* const gate = new Tier1Serializer();
    return *gate;
}

void Tier1Serializer::acquire() {
    acquire(std::stop_token{});
}

bool Tier1Serializer::acquire(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!busy_) {
        busy_ = true;
        return true;
    }
    Waiter self;
    // The queue points at this stack object, so it must be out of the queue before the function
    // returns.
    waiters_.push_back(&self);
    handover_.wait(lock, stop, [&self] { return self.granted; });
    // A grant wins over a stop raised at the same moment: release() has already passed the gate
    // on, and returning false would leave it busy with no owner.
    if (self.granted) return true;
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
    return false;
}

void Tier1Serializer::release() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    waiters_.front()->granted = true;
    waiters_.pop_front();
    // All waiters share one condition variable, so waking just one could wake a thread that was
    // not granted.
    handover_.notify_all();
}

bool Tier1Serializer::isBusy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

std::size_t Tier1Serializer::waiterCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace tolvin
